// The test helpers of temp_dir.h and process.h on Windows: temporary folders and child
// processes with captured output (CreateProcessW and pipes).
#pragma once

#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/wide.h"

namespace kavro::testing {

// Under Wine some faults cannot be shown; such tests run on real Windows only.
inline bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not, so finding it is the test.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Changes the process's own environment block, which run_process reads. The C runtime's getenv
// works on a separate copy and does not see the change.
inline void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}
// A null value removes the variable; an empty string would be a value.
inline void unset_env(const std::string& name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      // Process id, counter and tick count together make a clash with another test program or an
      // earlier run unlikely.
      path_ = base / ("kavro-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(++counter) + "-" + std::to_string(GetTickCount64()));
      // CreateDirectoryW fails on an existing name, so the folder is new when the loop ends. Only
      // a name clash leads to another try.
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a temporary folder");
    }
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw for a file that cannot be removed, such as one still
    // open; what is left stays on disk.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv with the current environment changed by env (an empty value unsets; names
// are compared without case, as Windows does). Output is captured through pipes.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {}) {
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
  };
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> merged;  // NAME -> (name, value)
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // The search starts at 1 because Windows keeps entries whose names begin with "=":
    // "=C:=C:\dir" gives the name "=C:" and the value "C:\dir".
    auto eq = text.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    merged[upper(text.substr(0, eq))] = {text.substr(0, eq), text.substr(eq + 1)};
  }
  FreeEnvironmentStringsW(block);
  // Removals run before settings, so with both {"PATH", ""} and {"Path", "x"} the variable ends up
  // set, whatever their order in the map.
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(upper(widen(k)));
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) merged[upper(widen(k))] = {widen(k), widen(v)};
  }
  std::wstring environment;
  // Each entry ends with a zero character, and one more after the loop ends the whole block.
  for (const auto& [key, entry] : merged) environment += entry.first + L"=" + entry.second + L'\0';
  environment += L'\0';

  std::vector<std::wstring> args;
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(widen(argv[i]));
  std::wstring line = command_line(widen(argv.at(0)), args);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("pipe failed");
  }
  // The pipes were made inheritable for the sake of the write ends; the read ends stay with the
  // parent.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // The child reads from NUL, so it meets the end of its input at once instead of waiting on a
  // console.
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable data(). The flag tells it
  // that the environment block holds wide characters.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                environment.data(), nullptr, &startup, &process);
  // While the parent holds a write end, ReadFile would not report the end of the output, so these
  // close before the draining starts.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("spawn failed: " + argv[0]);
  }
  ProcessResult result;
  auto drain = [](HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
    CloseHandle(pipe);
  };
  // Standard error needs a reader of its own: a child blocked on a full error pipe would never
  // close the output pipe that this thread drains.
  std::thread err_reader(drain, err_read, &result.err);
  drain(out_read, &result.out);
  err_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace kavro::testing
