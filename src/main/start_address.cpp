/*
 * Picks the address this run starts on, falling back to the built-in one whenever a check fails.
 */
#include "src/main/start_address.h"

#include "app/identity.h"
#include "weburl/weburl.h"

namespace kavro {

std::string choose_start_address(const std::vector<std::string>& args) {
  const std::string built_in(START_ADDRESS);
  if (args.size() < 2) return built_in;
  const std::optional<weburl::Url> given = weburl::parse(args[1]);
  if (!given || given->scheme != "https" || !given->host) return built_in;
  const std::optional<weburl::Url> start = weburl::parse(START_ADDRESS);
  // Only the hosts are compared here, so an argument may name another path on the same host.
  if (!start || start->host != given->host) return built_in;
  return args[1];
}

bool begins_with_http(std::string_view address) { return address.starts_with("http"); }

}  // namespace kavro
