#include "command_kit/start_address.h"

#include "app/identity.h"

namespace kavro {

const std::optional<weburl::Url>& parsed_start_address() {
  static const std::optional<weburl::Url> start = weburl::parse(START_ADDRESS);
  return start;
}

bool on_start_host(const weburl::Url& url) {
  const std::optional<weburl::Url>& start = parsed_start_address();
  return start && url.scheme == "https" && url.host && url.host == start->host;
}

std::string choose_start_address(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::string(START_ADDRESS);
  const std::optional<weburl::Url> given = weburl::parse(args[1]);
  if (!given || !on_start_host(*given)) return std::string(START_ADDRESS);
  return args[1];
}

bool begins_with_http(std::string_view address) { return address.starts_with("http"); }

}  // namespace kavro
