#include "src/main/own_page.h"

#include "app/identity.h"
#include "weburl/weburl.h"

namespace kavro {

bool is_own_page_address(std::string_view label, const Result<std::string>& current_address) {
  const auto start = weburl::parse(START_ADDRESS);
  if (!start || !current_address) return false;
  const auto current = weburl::parse(*current_address);
  if (!current || current->scheme != "https") return false;
  if (!current->host || current->host != start->host) return false;
  return label == "main";
}

bool is_own_page(const webview::Window& window) {
  return is_own_page_address(window.label(), window.current_address());
}

}  // namespace kavro
