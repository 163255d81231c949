// Short queries of other programs on Windows: no console window, standard input the null
// device, standard output and error through pipes, both read until the end. (The shell
// starts its other programs, the installers, in the commands module.)
#include <windows.h>

#include <thread>

#include "base/io_error.h"
#include "base/process.h"
#include "base/wide.h"

namespace kavro {
namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h, other.h);
    return *this;
  }
  ~Handle() { close(); }
  void close() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void read_to_end(HANDLE pipe, std::string* sink) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (sink) sink->append(buffer, got);
  }
}

}  // namespace

Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
    return fail(last_os_error_text());
  }
  // Only the child's ends are inherited.
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (null_input.h == INVALID_HANDLE_VALUE) return fail(last_os_error_text());

  std::vector<std::wstring> wide_args;
  for (const std::string& arg : args) wide_args.push_back(widen(arg));
  std::wstring line = command_line(program_path(widen(program)), wide_args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input.h;
  startup.hStdOutput = out_write.h;
  startup.hStdError = err_write.h;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return fail(last_os_error_text());
  }
  Handle process_handle(process.hProcess);
  CloseHandle(process.hThread);
  // Our copies of the child's ends go, so that the reads end with the child.
  out_write.close();
  err_write.close();
  null_input.close();

  std::string out;
  std::thread err_reader(read_to_end, err_read.h, nullptr);  // read and dropped
  read_to_end(out_read.h, &out);
  err_reader.join();
  if (WaitForSingleObject(process_handle.h, INFINITE) != WAIT_OBJECT_0) return fail(last_os_error_text());
  return out;
}

}  // namespace kavro
