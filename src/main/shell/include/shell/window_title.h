// The main window's title, in the user's UI language: Persian or English.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kavro {

// "رزرو و زمان‌بندی" when the LANGID's primary language is Persian (0x29), else "Booking".
std::string title_for_langid(std::uint16_t langid);

// The LANGID of a POSIX locale name such as "fa_IR.UTF-8": Persian, English or Arabic
// (their primary languages with the usual sublanguage), else 0 (neutral).
std::uint16_t langid_for_locale(std::string_view locale);

// The user's UI locale: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::string ui_locale(const std::function<const char*(const char*)>& get_env);

// The title for the user's UI language.
std::string window_title();

}  // namespace kavro
