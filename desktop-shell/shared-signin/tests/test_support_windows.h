// The real parts of test_support.h on Windows: temporary folders, child processes with
// captured output, and loopback web hosts, which under Wine come from the broker that
// tools/windows.sh starts (KAVRO_WEB_HOST_BROKER names its port).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/wide.h"

namespace kavro::signin::testing {

// Under Wine some faults cannot be shown; such tests run on real Windows only.
inline bool under_wine() {
  // ntdll is loaded in every Windows process, so a handle without a reference of its own is enough
  // and nothing has to be freed. Wine's ntdll exports this extra function.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline void set_env(const std::string& name, const std::string& value) {
  // Changes the process environment that run_process() copies for its children. std::getenv reads
  // the C runtime's own copy and does not see the change.
  SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}
// A null value removes the variable.
inline void unset_env(const std::string& name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

class TempDir {
 public:
  TempDir() {
    // The counter separates folders within one process; the process id and the tick count separate
    // them from those of other runs.
    static int counter = 0;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("kavro-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) +
                      "-" + std::to_string(GetTickCount64()));
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
      // Only a name that is already taken is worth another try. Any other error would repeat
      // forever, so it throws.
      if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a temporary folder");
    }
  }
  ~TempDir() {
    // A folder that cannot be removed, for example because a file in it is still open, is left
    // behind without an exception from the destructor.
    std::error_code ec;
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
  // The block is a run of zero-terminated strings closed by an empty one, which is what stops the
  // loop.
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // The search starts at 1 because Windows keeps entries whose name itself begins with '=':
    // "=C:=C:\work" splits into "=C:" and "C:\work".
    auto eq = text.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    // The upper-case key is only for matching, and the original spelling is kept: "Path=C:\bin" is
    // stored under PATH as ("Path", "C:\bin").
    merged[upper(text.substr(0, eq))] = {text.substr(0, eq), text.substr(eq + 1)};
  }
  FreeEnvironmentStringsW(block);
  // All removals come before all settings, so that a set value wins when env holds two spellings
  // of a name. With {"PATH": "x", "Path": ""} a single pass would set PATH and then erase it
  // again.
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(upper(widen(k)));
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) merged[upper(widen(k))] = {widen(k), widen(v)};
  }
  std::wstring environment;
  // The map yields the entries sorted by upper-case name, the order Windows expects in an
  // environment block. Each entry ends with a zero and one more zero closes the block.
  for (const auto& [key, entry] : merged) environment += entry.first + L"=" + entry.second + L'\0';
  environment += L'\0';

  std::vector<std::wstring> args;
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(widen(argv[i]));
  // Windows hands a child one command line rather than a list of arguments. at(0) throws if argv
  // is empty.
  std::wstring line = command_line(widen(argv.at(0)), args);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("pipe failed");
  }
  // The child is to inherit the write ends only. If it also held a read end, its writes would not
  // fail once this side had closed the pipe.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // The child finds its standard input at an end at once instead of waiting on the console.
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // With no application name, the program is taken from the start of the command line. That buffer
  // must be writable, since CreateProcessW may change it, and the flag says that the environment
  // block is wide text.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                environment.data(), nullptr, &startup, &process);
  // As long as this process held a write end, ReadFile would keep waiting after the child had
  // ended, and drain would not return.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("spawn failed: " + argv[0]);
  }
  ProcessResult result;
  // Reads until the last writer has closed the pipe, when ReadFile fails, and then closes the
  // handle it was given.
  auto drain = [](HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
    CloseHandle(pipe);
  };
  // Each pipe has its own reader, because a child blocked on a full error pipe would never finish
  // its standard output. The join must come before the return, as the thread writes into result.
  std::thread err_reader(drain, err_read, &result.err);
  drain(out_read, &result.out);
  err_reader.join();
  // Until the process has ended, its exit code would read as STILL_ACTIVE, which is 259.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Codes above INT_MAX turn negative: an access violation, 0xC0000005, is reported as
  // -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

// The machine's trust holds the sandbox's CA; the client takes no CA file on Windows.
struct TestCa {
  std::filesystem::path ca_file, cert_file, key_file;
};
inline const TestCa& test_ca() {
  // The paths are empty here, so tests shared with other systems must not count on these files.
  static TestCa none;
  return none;
}

// A port on 127.0.0.1 that was just free: nothing listens there.
inline int free_port();

// Sent to the broker as false, true or "untrusted"; base() gives an https address for both TLS
// kinds.
enum class Tls { None, Trusted, Untrusted };

// A loopback web host of its own, started by the broker and driven over one connection.
class WebHost {
 public:
  // Keeps the constructor call the same as for the host on other systems.
  explicit WebHost(bool tls = false) : WebHost(tls ? Tls::Trusted : Tls::None) {}
  // port 0: any free one; 443 and the like only inside the sandbox, one test at a time.
  explicit WebHost(Tls tls, int port = 0) : tls_(tls) {
    // Winsock must be started before the first socket call.
    startup();
    const char* broker = std::getenv("KAVRO_WEB_HOST_BROKER");
    if (!broker || !*broker) throw std::runtime_error("KAVRO_WEB_HOST_BROKER is not set (run tools/windows.sh)");
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(std::atoi(broker)));
    if (socket_ == INVALID_SOCKET || connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot reach the web host broker");
    }
    // The first line on the connection says what to serve, for example {"port":0,"tls":true}. The
    // values are wrapped in json because the branches of ?: need one common type.
    nlohmann::json hello = {{"tls", tls == Tls::None ? nlohmann::json(false)
                                    : tls == Tls::Trusted ? nlohmann::json(true)
                                                          : nlohmann::json("untrusted")},
                            {"port", port}};
    write_line(hello.dump());
    // The reply holds the port really in use, so port_ is right even when 0 was asked for.
    port_ = read_line().at("port").get<int>();
  }
  ~WebHost() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);  // the end of input ends the host
  }
  WebHost(const WebHost&) = delete;

  int port() const { return port_; }
  std::string base() const {
    // Names the sandbox's certificate was made for.
    return tls_ == Tls::None ? "http://127.0.0.1:" + std::to_string(port_) : "https://app.kavro.io:" + std::to_string(port_);
  }

  void route(const std::string& path, int status, const std::string& body = "",
             nlohmann::json extra = nlohmann::json::object()) {
    // These four fields replace any of the same name in extra.
    extra["op"] = "route";
    extra["path"] = path;
    extra["status"] = status;
    extra["body"] = body;
    command(extra);
  }
  nlohmann::json requests() { return command({{"op", "requests"}}).at("requests"); }
  void clear() { command({{"op", "clear"}}); }

  static std::string body_of(const nlohmann::json& request) {
    std::string hex = request.at("body_hex").get<std::string>(), bytes;
    // Two hex digits make one byte, so "6869" gives "hi"; a last single digit would be ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }
  static std::optional<std::string> header(const nlohmann::json& request, std::string name) {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    // Headers come as a list of [name, value] pairs, so repeated ones survive. The first match in
    // any case is returned.
    for (const auto& pair : request.at("headers")) {
      if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  static void startup() {
    // WSAStartup runs once per process, on first use. Its result is kept, so after a failure every
    // later call throws as well.
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
  }

 private:
  nlohmann::json command(const nlohmann::json& c) {
    // One reply line belongs to each command and is read even when the caller drops it; otherwise
    // the next command would get the wrong answer.
    write_line(c.dump());
    return read_line();
  }
  void write_line(std::string line) {
    line += "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      // send may take only part of the line, so the loop goes on from the first byte not yet sent.
      int n = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
      if (n <= 0) throw std::runtime_error("web host ended");
      sent += static_cast<std::size_t>(n);
    }
  }
  nlohmann::json read_line() {
    std::string line;
    for (;;) {
      // The buffer is searched before recv, because an earlier read may already have brought the
      // whole next line.
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        line = buffer_.substr(0, newline);
        // Bytes after the newline stay for the next call: after {"a":1}, a newline and {"b" have
        // arrived, the first object is returned and {"b" waits for its rest.
        buffer_.erase(0, newline + 1);
        break;
      }
      char chunk[4096];
      int n = ::recv(socket_, chunk, sizeof chunk, 0);
      // 0 means that the other side closed the connection, a negative number an error. A line
      // begun but not finished is lost in both cases.
      if (n <= 0) throw std::runtime_error("web host ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return nlohmann::json::parse(line);
  }

  Tls tls_;
  // This start value lets the destructor tell whether there is a socket to close.
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
  std::string buffer_;
};

// Defined down here because it needs WebHost::startup(), which makes it usable before any host
// exists.
inline int free_port() {
  WebHost::startup();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  // sin_port stays 0, so bind picks a free port, and getsockname then tells which one it was.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

}  // namespace kavro::signin::testing
