// Small programs that the Windows tests start as processes.
//   KAVRO_TITLE_PROBE:  prints window_title() as this process sees the UI language.
//   KAVRO_RECORD_START: an installer stand-in; writes each argument it was given, one a
//                       line, to its own path followed by ".args".
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/wide.h"
#include "src/main/own_executable.h"
#include "src/main/window_title.h"

int wmain(int argc, wchar_t** argv) {
#ifdef KAVRO_TITLE_PROBE
  (void)argc;
  (void)argv;
  std::fputs(kavro::window_title().c_str(), stdout);
  return 0;
#else
  auto self = kavro::own_executable();
  if (!self) return 1;
  std::ofstream out(std::filesystem::path(kavro::widen(*self + ".args.part")), std::ios::binary);
  for (int i = 1; i < argc; ++i) out << kavro::narrow_lossy(argv[i]) << "\n";
  out.close();
  // Whole or not at all: the test waits for the final name.
  return MoveFileW(kavro::widen(*self + ".args.part").c_str(), kavro::widen(*self + ".args").c_str()) ? 0 : 1;
#endif
}
