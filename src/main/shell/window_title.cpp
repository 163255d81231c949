#include "shell/window_title.h"

namespace kavro {

std::string title_for_langid(std::uint16_t langid) {
  if ((langid & 0x3FF) == 0x29) {
    // The zero-width non-joiner (U+200C) keeps "زمان" and "بندی" apart.
    return "\xd8\xb1\xd8\xb2\xd8\xb1\xd9\x88 \xd9\x88 \xd8\xb2\xd9\x85\xd8\xa7\xd9\x86\xe2\x80\x8c"
           "\xd8\xa8\xd9\x86\xd8\xaf\xdb\x8c";
  }
  return "Booking";
}

std::uint16_t langid_for_locale(std::string_view locale) {
  // The language is what comes before the territory, codeset or modifier.
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  if (language == "fa") return 0x0429;
  if (language == "en") return 0x0409;
  if (language == "ar") return 0x0401;
  return 0;
}

std::string ui_locale(const std::function<const char*(const char*)>& get_env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = get_env(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

}  // namespace kavro
