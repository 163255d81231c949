// The desktop run is a module of its own that the program loads only for a desktop run:
// the command-line modes then start without the web engine and its libraries.
#pragma once

namespace kavro {

// The module's file name, and its one entry point (a C symbol).
inline constexpr const char* DESKTOP_MODULE_NAME = "kavro-booking-slotra-desktop.so";
inline constexpr const char* DESKTOP_ENTRY = "kavro_desktop_run";
using DesktopEntry = int (*)(int argc, char** argv);

}  // namespace kavro
