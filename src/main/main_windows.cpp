// The shell's executable on Windows. It is a GUI-subsystem program (no console window
// opens); the command-line modes write their line to whatever standard output or error
// the caller attached (a pipe or a file), and lose it when there is none.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <string>
#include <vector>

#include "app/identity.h"
#include "base/result.h"
#include "base/wide.h"
#include "cli/cli_modes.h"
#include "shared_signin/settings.h"

int wmain(int argc, wchar_t** argv) {
  // Lines end with a line feed alone, as on every platform: no CR LF from text mode.
  for (FILE* stream : {stdout, stderr}) {
    const int fd = _fileno(stream);
    if (fd >= 0 && _get_osfhandle(fd) >= 0) _setmode(fd, _O_BINARY);  // only a stream that is there
  }
  kavro::signin::set_signin_settings(kavro::build_signin_settings());
  // Arguments that are not valid UTF-16 match no flag: each bad unit becomes U+FFFD.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(kavro::narrow_lossy(argv[i]));
  if (auto mode = kavro::find_cli_mode(args)) return kavro::run_cli_mode(*mode);
  kavro::die("error while running kavro desktop shell: this build has no WebView2 window back end");
}
