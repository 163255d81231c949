// The UI language on Windows: the user's default UI language.
#include <windows.h>

#include "shell/window_title.h"

namespace kavro {

std::string window_title() { return title_for_langid(GetUserDefaultUILanguage()); }

}  // namespace kavro
