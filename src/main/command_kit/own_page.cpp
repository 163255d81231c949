#include "command_kit/own_page.h"

#include <optional>
#include <utility>

#include "command_kit/start_address.h"

namespace kavro {

namespace {

// Whether `address` is https on the start address's host. Pages call many commands from
// one address, so each thread keeps the last answer.
bool address_on_start_host(const std::string& address) {
  thread_local std::optional<std::pair<std::string, bool>> last;
  if (last && last->first == address) return last->second;
  const auto current = weburl::parse(address);
  const bool same = current && on_start_host(*current);
  last = {address, same};
  return same;
}

}  // namespace

bool is_own_page_address(std::string_view label, const Result<std::string>& current_address) {
  if (!current_address || !address_on_start_host(*current_address)) return false;
  return label == "main";
}

bool is_own_page(const webview::Invoke& invoke) {
  return is_own_page_address(invoke.webview.label(), invoke.caller_address);
}

}  // namespace kavro
