// A URL parser exact to the WHATWG URL Standard, for absolute URLs (no base).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace weburl {

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;
  std::optional<std::string> host;  // serialised host: ASCII domain, IPv4 or "[IPv6]"
  std::optional<int> port;          // none when absent or the scheme's default
  std::string path;                 // serialised path ("/a/b", or the opaque path)
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string href() const;     // the full serialisation
  std::string origin() const;   // ASCII serialisation of the origin, "null" when opaque
  bool special() const;
};

// Parses `input` as an absolute URL; none on failure.
std::optional<Url> parse(std::string_view input);

// The application/x-www-form-urlencoded serialiser of one name or value.
std::string form_urlencode(std::string_view text);

}  // namespace weburl
