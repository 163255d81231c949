#include "src/main/own_page.h"

#include <optional>
#include <utility>

#include "app/identity.h"
#include "weburl/weburl.h"

namespace kavro {

namespace {

// Whether `address` is https on the start address's host. Pages call many commands from
// one address, so each thread keeps the last answer.
bool on_start_host(const std::string& address) {
  static const std::optional<weburl::Url> start = weburl::parse(START_ADDRESS);
  thread_local std::optional<std::pair<std::string, bool>> last;
  if (last && last->first == address) return last->second;
  const auto current = weburl::parse(address);
  const bool same = start && current && current->scheme == "https" && current->host && current->host == start->host;
  last = {address, same};
  return same;
}

}  // namespace

bool is_own_page_address(std::string_view label, const Result<std::string>& current_address) {
  if (!current_address || !on_start_host(*current_address)) return false;
  return label == "main";
}

bool is_own_page(const webview::Window& window) {
  return is_own_page_address(window.label(), window.current_address());
}

}  // namespace kavro
