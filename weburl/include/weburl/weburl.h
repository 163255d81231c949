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

  std::string href() const;    // the full serialisation
  std::string origin() const;  // ASCII serialisation of the origin, "null" when opaque
  bool special() const;
};

// Parses `input` as an absolute URL; none on failure.
std::optional<Url> parse(std::string_view input);

// The application/x-www-form-urlencoded serialiser of one name or value.
std::string form_urlencode(std::string_view text);

// The percent-encode sets, each a superset of the one before it except where noted.
enum class EncodeSet {
  c0_control,       // C0 controls and everything above "~"
  fragment,         // C0 control set and space " < > `
  query,            // C0 control set and space " # < >  (not a superset of fragment)
  special_query,    // query set and '
  path,             // query set and ? ^ ` { }
  userinfo,         // path set and / : ; = @ [ \ ] ^ |
  component,        // userinfo set and $ % & + ,  (what encodeURIComponent encodes)
  form_urlencoded,  // component set and ! ' ( ) ~
};

bool in_encode_set(EncodeSet set, unsigned char byte);

// UTF-8 percent-encodes `text` (ill-formed UTF-8 first becomes U+FFFD) with `set`.
std::string percent_encode(std::string_view text, EncodeSet set);

// Percent-decodes `text` to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace weburl
