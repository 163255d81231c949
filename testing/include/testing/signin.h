// Real parts for the sign-in tests: the loopback web host (web_host.py) driven over its
// standard input and output, its test CA, and the sign-in settings of the tests.
#pragma once

#include "shared_signin/settings.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/web_host_commands.h"

namespace kavro::testing {

// The sign-in settings of the shell, which the tests of the library use as a package's
// own; set for every test program that includes this before its tests run.
inline const signin::SigninSettings SIGNIN_SETTINGS{"https://app.kavro.io", "io.kavro.desktop.signin",
                                                    "KavroDesktop-Signin/0.1.0"};
inline const bool SIGNIN_SETTINGS_SET = (signin::set_signin_settings(SIGNIN_SETTINGS), true);

}  // namespace kavro::testing

#ifdef _WIN32
// Under Wine the web hosts come from a broker (tools/windows.sh).
#include "testing/windows_web_host.h"
#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kavro::testing {

// A port on 127.0.0.1 that was just free: nothing listens there.
inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// Locks the keyring's login collection through the Secret Service's own Lock. With no
// prompter on the bus, every later unlock prompt fails.
inline bool lock_login_collection() {
  return run_process({"/usr/bin/dbus-send", "--session", "--dest=org.freedesktop.secrets", "--print-reply",
                      "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                      "array:objpath:/org/freedesktop/secrets/collection/login"})
             .exit_code == 0;
}

// A locked keyring stays locked for the rest of its life: the test that locks it runs
// again in a child with a keyring of its own (tools/with-keyring.sh --private), where
// KAVRO_PRIVATE_KEYRING_CHILD is set. Gives the child's result.
inline bool in_private_keyring_child() { return std::getenv("KAVRO_PRIVATE_KEYRING_CHILD"); }
inline ProcessResult rerun_in_private_keyring() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  return run_process({"/bin/bash", KAVRO_WITH_KEYRING, "--private",
                      std::filesystem::read_symlink("/proc/self/exe").string(), filter},
                     {{"KAVRO_PRIVATE_KEYRING_CHILD", "1"}});
}
// The opening of such a test: in the child, true (go on); otherwise runs the test in the
// child, expects it to pass there, and gives false (the caller returns).
inline bool runs_in_private_keyring() {
  if (in_private_keyring_child()) return true;
  const ProcessResult child = rerun_in_private_keyring();
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  return false;
}

// A test CA and a certificate for 127.0.0.1 made with openssl, once per test program.
struct TestCa {
  std::filesystem::path ca_file, cert_file, key_file;
};

inline const TestCa& test_ca() {
  static TempDir dir;
  static TestCa ca = [] {
    auto d = dir.path().string();
    std::string script = "cd '" + d +
                         "' && "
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
class WebHost : public WebHostCommands<WebHost> {
 public:
  explicit WebHost(bool tls = false) : tls_(tls) {
    std::vector<std::string> argv = {KAVRO_PYTHON, KAVRO_WEB_HOST_SCRIPT};
    if (tls) {
      const TestCa& ca = test_ca();
      argv.insert(argv.end(), {"--cert", ca.cert_file.string(), "--key", ca.key_file.string()});
    }
    int to_child[2], from_child[2];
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
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    port_ = read_line().at("port").get<int>();
  }
  ~WebHost() {
    if (in_) fclose(in_);  // end of input ends the host
    if (out_) fclose(out_);
    int status = 0;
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

 private:
  friend class WebHostCommands<WebHost>;
  nlohmann::json command(const nlohmann::json& c) {
    std::string line = c.dump() + "\n";
    fputs(line.c_str(), in_);
    fflush(in_);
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

}  // namespace kavro::testing

#endif
