// Stands in for the shell's executable in the tests of the command-line modes: the same
// two calls first thing; any other command line is a desktop run, which it only names.
#include <cstdio>

#include "src/main/cli_modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto mode = kavro::find_cli_mode(args)) return kavro::run_cli_mode(*mode);
  std::puts("desktop run");
  return 99;
}
