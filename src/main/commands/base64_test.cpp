#include "commands/base64.h"

#include <string>

#include <gtest/gtest.h>

#include "base64_encode_test.h"

namespace kavro {
namespace {

std::optional<std::string> decoded(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, DecodesLeniently) {
  struct Case {
    std::string_view data;
    std::optional<std::string> want;
  } cases[] = {
      {"aGk=", "hi"},
      {"aGk", "hi"},
      {"aG k=\n", "hi"},
      {"aGk=Zm9v", "hi"},
      {"aGk=!!!", "hi"},
      {"a", ""},
      {"", ""},
      {"aGk-", std::nullopt},
      {"aG_k", std::nullopt},
      {"aGk\x01", std::nullopt},
      {"aGk\xC3\xA9", std::nullopt},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"Zm\r\n9v\tYm Fy", "foobar"},
      {"Zm9vYmFy\n", "foobar"},
      {"aGl=", "hi"},  // bits left over need not be zero
      {"++//", "\xFB\xEF\xFF"},
      {std::string_view("aG\0k", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.data), c.want) << c.data;
  }
}

TEST(Base64, FastAndSlowPathsAgreeOnEveryAlignment) {
  const std::string encoded = "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw";
  const std::string plain = "The quick brown fox jumps over the lazy dog";
  for (std::size_t at = 0; at <= encoded.size(); ++at) {
    std::string spaced = encoded;
    spaced.insert(at, " ");
    EXPECT_EQ(decoded(spaced), plain) << at;
  }
}

// Long plain runs go 32 symbols at a time where the processor can: any other byte, at any
// place of a block or near the end, is read as the byte-by-byte rules say.
TEST(Base64, BlocksOfPlainSymbolsAgreeWithTheRules) {
  std::string plain;
  for (int i = 0; i < 150; ++i) plain += static_cast<char>(i * 37 + 11);
  const std::string encoded = encode_base64_unpadded(plain);
  ASSERT_EQ(decoded(encoded), plain);
  for (std::size_t at = 0; at <= encoded.size(); ++at) {
    for (const char odd : {' ', '\n', '-', '\x80', '\xFF', '\0'}) {
      std::string text = encoded;
      text.insert(at, 1, odd);
      const bool skipped = odd == ' ' || odd == '\n';
      EXPECT_EQ(decoded(text), skipped ? std::optional<std::string>(plain) : std::nullopt)
          << "byte " << static_cast<int>(static_cast<unsigned char>(odd)) << " at " << at;
    }
    // '=' ends the input: what stands before it is decoded, bits left over dropped.
    std::string ended = encoded;
    ended.insert(at, 1, '=');
    EXPECT_EQ(decoded(ended), plain.substr(0, at / 4 * 3 + (at % 4 == 0 ? 0 : at % 4 - 1)))
        << "'=' at " << at;
  }
}

}  // namespace
}  // namespace kavro
