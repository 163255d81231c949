// The command-line modes without the rest of the shell (no WebKit loaded): the same two
// calls first thing; any other command line is a desktop run, which it only names.
#include <cstdio>

#include "app/identity.h"
#include "cli/cli_modes.h"
#include "shared_signin/settings.h"

int main(int argc, char** argv) {
  kavro::signin::set_signin_settings(kavro::build_signin_settings());
  std::vector<std::string> args(argv, argv + argc);
  if (auto mode = kavro::find_cli_mode(args)) return kavro::run_cli_mode(*mode);
  std::puts("desktop run");
  return 99;
}
