// The loopback web hosts of signin.h on Windows. Under Wine a Windows process cannot hand
// its pipes to a Linux program, so each host comes from the broker (web_host_broker.py)
// that tools/windows.sh starts, and is driven over one loopback connection with the
// protocol of web_host.py. KAVRO_WEB_HOST_BROKER names the broker's port.
#pragma once

#include <winsock2.h>
// after winsock2.h, which it needs
#include <windows.h>
#include <ws2tcpip.h>

#include "testing/web_host_commands.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavro::testing {

// The machine's trust holds the sandbox's CA; the client takes no CA file on Windows.
struct TestCa {
  std::filesystem::path ca_file, cert_file, key_file;
};
inline const TestCa& test_ca() {
  static TestCa none;
  return none;
}

// A port on 127.0.0.1 that was just free: nothing listens there.
inline int free_port();

enum class Tls { None, Trusted, Untrusted };

// A loopback web host of its own, started by the broker and driven over one connection.
class WebHost : public WebHostCommands<WebHost> {
 public:
  explicit WebHost(bool tls = false) : WebHost(tls ? Tls::Trusted : Tls::None) {}
  // port 0: any free one; 443 and the like only inside the sandbox, one test at a time.
  explicit WebHost(Tls tls, int port = 0) : tls_(tls) {
    startup();
    const char* broker = std::getenv("KAVRO_WEB_HOST_BROKER");
    if (!broker || !*broker)
      throw std::runtime_error("KAVRO_WEB_HOST_BROKER is not set (run tools/windows.sh)");
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(std::atoi(broker)));
    if (socket_ == INVALID_SOCKET ||
        connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot reach the web host broker");
    }
    nlohmann::json hello = {{"tls", tls == Tls::None      ? nlohmann::json(false)
                                    : tls == Tls::Trusted ? nlohmann::json(true)
                                                          : nlohmann::json("untrusted")},
                            {"port", port}};
    write_line(hello.dump());
    port_ = read_line().at("port").get<int>();
  }
  ~WebHost() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);  // the end of input ends the host
  }
  WebHost(const WebHost&) = delete;

  int port() const { return port_; }
  std::string base() const {
    // Names the sandbox's certificate was made for.
    return tls_ == Tls::None ? "http://127.0.0.1:" + std::to_string(port_)
                             : "https://app.kavro.io:" + std::to_string(port_);
  }

  static void startup() {
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
  }

 private:
  friend class WebHostCommands<WebHost>;
  nlohmann::json command(const nlohmann::json& c) {
    write_line(c.dump());
    return read_line();
  }
  void write_line(std::string line) {
    line += "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      int n = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
      if (n <= 0) throw std::runtime_error("web host ended");
      sent += static_cast<std::size_t>(n);
    }
  }
  nlohmann::json read_line() {
    std::string line;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        break;
      }
      char chunk[4096];
      int n = ::recv(socket_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("web host ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return nlohmann::json::parse(line);
  }

  Tls tls_;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
  std::string buffer_;
};

inline int free_port() {
  WebHost::startup();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

}  // namespace kavro::testing
