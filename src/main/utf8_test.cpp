/*
 * Checks the UTF-8 helpers on ill-formed, multi-byte and empty input.
 */
#include "src/main/utf8.h"

#include <gtest/gtest.h>

namespace kavro {
namespace {

// E2 82 is a sound beginning cut short, so it gives one U+FFFD. F0 cannot be followed by 80, nor
// ED by A0, so there each of the three bytes gives its own.
TEST(LossyUtf8, ReplacesEachIllFormedPart) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  } cases[] = {
      {"/tmp/a.deb", "/tmp/a.deb"},
      {"\xD8\xB3", "\xD8\xB3"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                           // one cut-off sequence
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no valid start: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.want);
}

TEST(FirstCodePoints, CountsCodePointsNotBytes) {
  EXPECT_EQ(first_code_points("abc", 2), "ab");
  EXPECT_EQ(first_code_points("abc", 5), "abc");
  // Two code points take 4 + 2 = 6 bytes; the "x" is left out.
  EXPECT_EQ(first_code_points("\xF0\x9F\x98\x80\xD8\xB3x", 2), "\xF0\x9F\x98\x80\xD8\xB3");
  EXPECT_EQ(first_code_points("", 3), "");
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f\xC2\x85\xC2\xA0\xE2\x80\xA8\xE3\x80\x80"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is no White_Space
}

}  // namespace
}  // namespace kavro
