// Starting a downloaded installer on Windows: through `cmd /C start`, without a console.
#include <windows.h>

#include <string>

#include "commands/update.h"

namespace kavro {

namespace {

// One argument quoted the way the C runtime reads it back.
std::wstring quoted_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::string windows_error_text(DWORD code) {
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring wide = message ? message : L"";
  LocalFree(message);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                      nullptr);
  return text + " (os error " + std::to_string(code) + ")";
}

Status<> start(const std::wstring& program, const std::vector<std::wstring>& args, DWORD flags) {
  std::wstring command_line = quoted_argument(program);
  for (const auto& arg : args) command_line += L" " + quoted_argument(arg);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return kavro::fail(windows_error_text(GetLastError()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = null_device;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &startup, &process);
  const DWORD error = GetLastError();
  CloseHandle(null_device);
  if (!started) return kavro::fail(windows_error_text(error));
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
      return start(L"cmd", {L"/C", L"start", L"", path.native(), L"/S", L"/UPDATE", L"/R"}, NO_WINDOW);
    case InstallerKind::AppImage: return start(path.native(), {}, 0);
    case InstallerKind::Deb: return start(L"xdg-open", {path.native()}, 0);
  }
  return kavro::fail("unknown installer kind");
}

}  // namespace kavro
