// Starting a downloaded installer on Windows: through `cmd /C start`, without a console.
#include <windows.h>

#include <string>

#include "base/io_error.h"
#include "base/wide.h"
#include "commands/update.h"

namespace kavro {

namespace {

Status<> start(std::wstring line, DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return kavro::fail(last_os_error_text());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = null_device;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                      &startup, &process);
  const DWORD error = GetLastError();
  CloseHandle(null_device);
  if (!started) return kavro::fail(os_error_text(static_cast<int>(error)));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return kavro::ok();
}

}  // namespace

Status<> start_installer(const std::filesystem::path& path, InstallerKind kind) {
  constexpr DWORD NO_WINDOW = 0x08000000;  // CREATE_NO_WINDOW
  switch (kind) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
      // cmd reads its own command line: the path is always quoted, so that a folder
      // name holding "&", "^" or a space stays one argument of start.
      return start(
          quote_argument(program_path(L"cmd")) + L" /C start \"\" \"" + path.native() + L"\" /S /UPDATE /R",
          NO_WINDOW);
    case InstallerKind::AppImage: return start(command_line(path.native(), {}), 0);
    case InstallerKind::Deb: return start(command_line(L"xdg-open", {path.native()}), 0);
  }
  return kavro::fail("unknown installer kind");
}

}  // namespace kavro
