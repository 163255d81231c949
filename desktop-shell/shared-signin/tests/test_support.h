// Real parts for the sign-in tests: temporary folders, child processes and the loopback
// web host (web_host.py) driven over its standard input and output.
#pragma once

#ifdef _WIN32
#include "desktop-shell/shared-signin/tests/test_support_windows.h"
#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <cctype>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

// Gives the sign-in tests real surroundings to run against: throwaway folders, child processes
// whose output is captured, and a local web host with an optional test certificate. The
// child-process runner is the base of the keyring helpers, while the web host spawns its own
// long-lived child and exchanges one JSON line for one JSON line with it over pipes. Children take
// their environment from this process when they start, so variables must be set before the spawn.
// On Windows the other header replaces all of this, so a name that tests use on both systems must
// exist in both.
extern char** environ;

namespace kavro::signin::testing {

// The last argument makes setenv replace a value that is already there.
inline void set_env(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
inline void unset_env(const std::string& name) { unsetenv(name.c_str()); }

// A port on 127.0.0.1 that was just free: nothing listens there.
inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the system pick a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  // Reads back the port that bind chose. The socket never listens, so after close a connection to
  // that port finds no listener.
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  // The port is in network byte order: 8080 is stored as the bytes 0x1F 0x90 and has to be turned
  // into the host's order.
  return ntohs(address.sin_port);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavro-test-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, so it needs the string's own
    // writable buffer, and path_ is taken only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder; without write and search rights its
    // entries could not be deleted. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  // Stays -1 until the child has been waited for.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv with the current environment changed by env (an empty value unsets).
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {}) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives the name A and the
    // value "b=c".
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(k); else merged[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  // The pointers refer into env_text and argv_copy, so both must be complete before their
  // addresses are taken and must not change until the spawn. Both lists end with a null pointer,
  // as posix_spawn expects.
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the child, apart from the copies that adddup2 makes
  // as its descriptors 1 and 2; dup2 clears the flag on those.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see the end of the output
  // and the loop would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
  ProcessResult result;
  // Both pipes are watched together. Reading one to its end first could hang: the child would
  // block on the other once it was full, and never close the first.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too, since a finished child may leave only that; read then returns what is
      // still buffered and after that 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe takes no further part.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is given as a shell does it: signal 9 becomes 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Locks the keyring's login collection through the Secret Service's own Lock. With no
// prompter on the bus, every later unlock prompt fails.
inline bool lock_login_collection() {
  // With --print-reply dbus-send waits for the answer and an error reply gives a non-zero exit
  // code; without it, success would only mean that the message was sent.
  return run_process({"/usr/bin/dbus-send", "--session", "--dest=org.freedesktop.secrets",
                      "--print-reply", "/org/freedesktop/secrets",
                      "org.freedesktop.Secret.Service.Lock",
                      "array:objpath:/org/freedesktop/secrets/collection/login"})
             .exit_code == 0;
}

// A locked keyring stays locked for the rest of its life: the test that locks it runs
// again in a child with a keyring of its own (tools/with-keyring.sh --private), where
// KAVRO_PRIVATE_KEYRING_CHILD is set. Gives the child's result.
inline bool in_private_keyring_child() { return std::getenv("KAVRO_PRIVATE_KEYRING_CHILD"); }
inline ProcessResult rerun_in_private_keyring() {
  // gtest has a current test only while one runs, so this must be called from within a test.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." +
                             info->name();
  // The link is resolved here because /proc/self/exe names whichever process reads it, which in
  // the child would be bash. The variable set for the child makes in_private_keyring_child() true
  // there, so the test can do its real work instead of starting yet another child.
  return run_process({"/bin/bash", KAVRO_WITH_KEYRING, "--private",
                      std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                     {{"KAVRO_PRIVATE_KEYRING_CHILD", "1"}});
}

// A test CA and a certificate for 127.0.0.1 made with openssl, once per test program.
struct TestCa {
  std::filesystem::path ca_file, cert_file, key_file;
};

inline const TestCa& test_ca() {
  // Declared before ca, whose initializer writes into it. Both are static, so the files last until
  // the program ends.
  static TempDir dir;
  static TestCa ca = [] {
    auto d = dir.path().string();
    // The steps are joined with &&, so the first one to fail makes the whole script fail. The
    // address goes into subjectAltName because that is where TLS clients look for an IP address.
    std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=Kavro-Test-CA 2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout host.key -out host.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out host.pem -days 2 -extfile ext.cnf 2>/dev/null";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
    return TestCa{dir / "ca.pem", dir / "host.pem", dir / "host.key"};
  }();
  return ca;
}

// The loopback web host, one process per fixture.
class WebHost {
 public:
  explicit WebHost(bool tls = false) : tls_(tls) {
    std::vector<std::string> argv = {KAVRO_PYTHON, KAVRO_WEB_HOST_SCRIPT};
    if (tls) {
      const TestCa& ca = test_ca();
      argv.insert(argv.end(), {"--cert", ca.cert_file.string(), "--key", ca.key_file.string()});
    }
    int to_child[2], from_child[2];
    // Close-on-exec matters beyond this child: if another process started later held a copy of the
    // write end, closing in_ would not end the host's input.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      throw std::runtime_error("cannot start the web host");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    // Without this the parent itself would keep the pipe open, and read_line() would wait forever
    // on a host that had died.
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    // The host's first line announces its port. Waiting for it here means that port() and base()
    // are valid as soon as the constructor returns.
    port_ = read_line().at("port").get<int>();
  }
  ~WebHost() {
    if (in_) fclose(in_);  // end of input ends the host
    if (out_) fclose(out_);
    int status = 0;
    // A host that has not ended yet gets SIGTERM. Either way waitpid collects it, so no zombie is
    // left.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
    }
  }
  WebHost(const WebHost&) = delete;

  int port() const { return port_; }
  std::string base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

  // route("/api/sso/ticket", 200, R"({"ticket":"..."})", {{"stall_in_body", 2}})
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
    // Two hex digits make one byte: "6869" gives "hi".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }
  // The first header of that name (case-insensitive), or none.
  static std::optional<std::string> header(const nlohmann::json& request, std::string name) {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& pair : request.at("headers")) {
      if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

 private:
  nlohmann::json command(const nlohmann::json& c) {
    // dump() escapes newlines inside strings, so a command is always one line. It throws on text
    // that is not valid UTF-8, which therefore cannot be used as a route body.
    std::string line = c.dump() + "\n";
    fputs(line.c_str(), in_);
    // Without the flush the command could stay in the stdio buffer while both sides wait for each
    // other.
    fflush(in_);
    // The reply is read even where the caller ignores it; left in the pipe, it would be taken for
    // the answer to the next command.
    return read_line();
  }
  nlohmann::json read_line() {
    std::string line;
    int ch;
    while ((ch = fgetc(out_)) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (line.empty()) throw std::runtime_error("web host ended");
    return nlohmann::json::parse(line);
  }

  bool tls_;
  pid_t pid_ = 0;
  int port_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace kavro::signin::testing

#endif
