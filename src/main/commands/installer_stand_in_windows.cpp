// An installer stand-in for the tests of the installer start: it writes each argument it
// was given, one a line, to its own path followed by ".args".
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/wide.h"
#include "commands/own_executable.h"

int wmain(int argc, wchar_t** argv) {
  auto self = kavro::own_executable();
  if (!self) return 1;
  const std::filesystem::path part(kavro::widen(*self + ".args.part"));
  std::ofstream out(part, std::ios::binary);
  for (int i = 1; i < argc; ++i) out << kavro::narrow_lossy(argv[i]) << "\n";
  out.close();
  // Whole or not at all: the test waits for the final name.
  return MoveFileW(part.c_str(), kavro::widen(*self + ".args").c_str()) ? 0 : 1;
}
