/*
 * Pins the three text helpers to exact bytes: one replacement mark per maximal ill-formed part,
 * prefixes cut between code points, and blankness by the Unicode property. The two repair tests
 * run tables of input and expected output.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(LossyUtf8, ReplacesEachIllFormedPart) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  } cases[] = {
      {"/tmp/a.deb", "/tmp/a.deb"},
      {"\xD8\xB3", "\xD8\xB3"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // one cut-off sequence
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no valid start: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.want);
}

constexpr const char* R = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    // Owning strings, because rows joined from R are temporaries that would be gone before a view
    // of them was compared.
    std::string input;
    std::string output;
  };
  // In the row E2 82 E2 82 AC the second E2 cannot continue the first sequence, so the cut-off
  // pair gives one mark and the whole sequence after it survives.
  const Case cases[] = {
      {"", ""},
      {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x92\xA9", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x92\xA9"},
      {"\x80", R},
      {"\xC3", R},  // truncated at the end
      {"\xC3"
       "a",
       std::string(R) + "a"},            // the next byte is kept
      {"\xC0\xAF", std::string(R) + R},  // overlong: two subparts
      {"\xE0\x80\x80", std::string(R) + R + R},
      {"\xED\xA0\x80", std::string(R) + R + R},          // surrogate
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x92", R},                               // one truncated sequence, one mark
      {"\xE2\x82\xE2\x82\xAC", std::string(R) + "\xE2\x82\xAC"},
      {"\xF8\x88\x80\x80\x80", std::string(R) + R + R + R + R},
      {std::string("\x00\x7F", 2), std::string("\x00\x7F", 2)},
  };
  for (const auto& c : cases) {
    // A failed comparison shows just the two results, so the input is printed to tell which row it
    // was.
    EXPECT_EQ(lossy_utf8(c.input), c.output) << ::testing::PrintToString(c.input);
  }
}

TEST(FirstCodePoints, CountsCodePointsNotBytes) {
  EXPECT_EQ(first_code_points("abc", 2), "ab");
  EXPECT_EQ(first_code_points("abc", 5), "abc");
  // The first code point takes four bytes and the second two, so a count of 2 keeps six bytes and
  // drops the x.
  EXPECT_EQ(first_code_points("\xF0\x9F\x98\x80\xD8\xB3x", 2), "\xF0\x9F\x98\x80\xD8\xB3");
  EXPECT_EQ(first_code_points("", 3), "");
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  // The escaped sequences are U+0085, U+00A0, U+2028 and U+3000, which a check for ASCII spaces
  // would miss.
  EXPECT_TRUE(is_blank(" \t\r\n\v\f\xC2\x85\xC2\xA0\xE2\x80\xA8\xE3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is no White_Space
}

}  // namespace
}  // namespace kavro
