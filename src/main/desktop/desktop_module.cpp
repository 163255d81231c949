// The desktop module's entry point.
#include "desktop/desktop_module.h"

#include <type_traits>

#include "shell/shell_main.h"

extern "C" __attribute__((visibility("default"))) int kavro_desktop_run(int argc, char** argv) {
  return kavro::desktop_run(argc, argv);
}

// The type the loader casts the symbol to.
static_assert(std::is_same_v<decltype(&kavro_desktop_run), kavro::DesktopEntry>);
