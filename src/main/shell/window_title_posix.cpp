// The UI language on POSIX desktops: the locale the environment names.
#include <cstdlib>

#include "shell/window_title.h"

namespace kavro {

std::string window_title() {
  return title_for_langid(langid_for_locale(ui_locale([](const char* name) { return std::getenv(name); })));
}

}  // namespace kavro
