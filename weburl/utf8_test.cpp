#include "weburl/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace weburl {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";

TEST(Utf8Scrub, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"", ""},
      {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x92\xA9", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x92\xA9"},
      {"\x80", R},
      {"\xC3", R},                                      // truncated at the end
      {"\xC3" "a", std::string(R) + "a"},               // the next byte is kept
      {"\xC0\xAF", std::string(R) + R},                 // overlong: two subparts
      {"\xE0\x80\x80", std::string(R) + R + R},
      {"\xED\xA0\x80", std::string(R) + R + R},         // surrogate
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x92", R},                              // one truncated sequence, one mark
      {"\xE2\x82\xE2\x82\xAC", std::string(R) + "\xE2\x82\xAC"},
      {"\xF8\x88\x80\x80\x80", std::string(R) + R + R + R + R},
      {std::string("\x00\x7F", 2), std::string("\x00\x7F", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_scrub(c.input), c.output) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace weburl
