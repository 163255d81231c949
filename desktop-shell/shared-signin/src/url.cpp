#include "shared_signin/url.h"

#include "shared_signin/text.h"

namespace kavro::signin {

std::string percent_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                 (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::string start_path(std::string_view address) {
  std::string_view kept = trim_white_space(address);
  if (auto scheme_end = kept.find("://"); scheme_end != std::string_view::npos) {
    kept.remove_prefix(scheme_end + 3);
  }
  std::string path;
  if (auto found = kept.find_first_of("/?#"); found != std::string_view::npos) {
    if (kept[found] != '/') path = "/";
    path += kept.substr(found);
  }
  std::size_t slashes = 0;
  while (path.size() - slashes > 1 && path[slashes] == '/' && path[slashes + 1] == '/') ++slashes;
  path.erase(0, slashes);
  return path.empty() ? "/" : path;
}

std::string handoff_url(std::string_view ticket, std::string_view path, std::string_view base) {
  std::string url(base);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(path);
  return url;
}

}  // namespace kavro::signin
