// What both clients of the loopback web host (web_host.py) share: the commands of its
// line protocol and readers of the requests it recorded. `Host` gives command().
#pragma once

#include <cctype>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavro::testing {

template <class Host>
class WebHostCommands {
 public:
  // route("/api/sso/ticket", 200, R"({"ticket":"..."})", {{"stall_in_body", 2}})
  void route(const std::string& path, int status, const std::string& body = "",
             nlohmann::json extra = nlohmann::json::object()) {
    extra["op"] = "route";
    extra["path"] = path;
    extra["status"] = status;
    extra["body"] = body;
    host().command(extra);
  }
  nlohmann::json requests() { return host().command({{"op", "requests"}}).at("requests"); }
  void clear() { host().command({{"op", "clear"}}); }

  static std::string body_of(const nlohmann::json& request) {
    std::string hex = request.at("body_hex").get<std::string>(), bytes;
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
  Host& host() { return static_cast<Host&>(*this); }
};

}  // namespace kavro::testing
