// The program's entry: a command-line sign-in mode, decided before the web engine is
// loaded, or the desktop run from its module.
#include <string>
#include <vector>

#include "app/identity.h"
#include "cli/cli_modes.h"
#include "desktop_loader.h"
#include "shared_signin/settings.h"

namespace kavro {

int shell_main(int argc, char** argv) {
  {
    const std::vector<std::string> args(argv, argv + argc);
    if (std::optional<CliMode> mode = find_cli_mode(args)) {
      signin::set_signin_settings(build_signin_settings());
      return run_cli_mode(*mode);
    }
  }
  Result<DesktopEntry> entry = load_desktop_module();
  if (!entry) die(("error while running kavro desktop shell: " + entry.error()).c_str());
  return (*entry)(argc, argv);
}

}  // namespace kavro

int main(int argc, char** argv) { return kavro::shell_main(argc, argv); }
