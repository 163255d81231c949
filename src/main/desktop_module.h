// The desktop run is a module of its own that the program loads only for a desktop run:
// the command-line modes then start without the web engine and its libraries.
#pragma once

#include "base/result.h"

namespace kavro {

// The module's file name, and its one entry point (a C symbol).
inline constexpr const char* DESKTOP_MODULE_NAME = "kavro-booking-slotra-desktop.so";
inline constexpr const char* DESKTOP_ENTRY = "kavro_desktop_run";
using DesktopEntry = int (*)(int argc, char** argv);

// Loads the module found beside the running executable (its real path, links resolved),
// else in the installed module folder relative to it; never from a search path.
Result<DesktopEntry> load_desktop_module();

}  // namespace kavro
