/*
 * Checks the title choice step by step: environment to locale, locale to language id, language id
 * to title. Each step takes plain values, so the real environment is not touched.
 */
#include "shell/window_title.h"

#include <map>

#include <gtest/gtest.h>

namespace kavro {
namespace {

const std::string PERSIAN_TITLE =
    "\u0631\u0632\u0631\u0648 \u0648 \u0632\u0645\u0627\u0646\u200c\u0628\u0646\u062f\u06cc";

TEST(WindowTitle, ByPrimaryLanguage) {
  // Thirteen two-byte letters, two spaces and the three-byte U+200C: 26 + 2 + 3 = 31.
  EXPECT_EQ(PERSIAN_TITLE.size(), 31u);
  struct Case {
    std::uint16_t langid;
    std::string title;
  };
  // Only the low ten bits name the primary language.
  const Case cases[] = {
      {0x0429, PERSIAN_TITLE}, {0x0029, PERSIAN_TITLE}, {0x8429, PERSIAN_TITLE}, {0x0829, PERSIAN_TITLE},
      {0x0129, "Booking"},     {0x0409, "Booking"},     {0x0401, "Booking"},     {0x0000, "Booking"},
  };
  // 0x8429 and 0x0829 both mask with 0x3FF to 0x029, while 0x0129 keeps its bit 8 and so is
  // another language.
  for (const Case& c : cases) EXPECT_EQ(title_for_langid(c.langid), c.title) << c.langid;
}

// The whole language part is compared, with case: "fur_IT" is cut to "fur", which is not "fa", and
// "FA_IR" does not match either.
TEST(WindowTitle, LocaleToLangid) {
  struct Case {
    const char* locale;
    std::uint16_t langid;
  };
  const Case cases[] = {
      {"fa_IR.UTF-8", 0x0429},
      {"fa", 0x0429},
      {"fa_IR", 0x0429},
      {"fa.UTF-8", 0x0429},
      {"fa@latin", 0x0429},
      {"en_US.UTF-8", 0x0409},
      {"ar_EG.UTF-8", 0x0401},
      {"C", 0},
      {"POSIX", 0},
      {"", 0},
      {"fur_IT", 0},
      {"FA_IR", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(langid_for_locale(c.locale), c.langid) << c.locale;
}

TEST(WindowTitle, LocaleFromTheEnvironmentInPosixOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string locale;
  };
  const Case cases[] = {
      {{{"LC_ALL", "fa_IR.UTF-8"}, {"LC_MESSAGES", "en_US"}, {"LANG", "ar_EG"}}, "fa_IR.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "en_US"}, {"LANG", "fa_IR"}}, "en_US"},
      {{{"LANG", "fa_IR"}}, "fa_IR"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Gives null for an unset name, as getenv does; an empty LC_ALL is passed over in the same
    // way.
    auto get_env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ui_locale(get_env), c.locale);
  }
}

}  // namespace
}  // namespace kavro
