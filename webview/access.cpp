// The access decision: allowed command, window-label glob, and page context.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "weburl/weburl.h"
#include "webview/access.h"

namespace webview {
namespace {

constexpr std::string_view ASSET_SCHEME = "kavro-asset";
constexpr std::string_view ASSET_HOST = "localhost";

// "*" stands for any run of characters, the empty run included; everything else is literal.
bool glob_matches(std::string_view glob, std::string_view text) {
  size_t g = 0, t = 0;
  std::optional<size_t> star;  // position of the last "*" seen in glob
  size_t star_text = 0;        // where text stood when that "*" was seen
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the glob stays a wildcard even where the
    // text holds a "*" too.
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      star_text = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star) {
      // Only the last "*" is retried, one character longer each time, so the loop must end. With
      // "a*b*c" against "aXbYbZc" the first "*" takes "X" and the second grows to "YbZ" before "c"
      // matches.
      g = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // Glob left over means the text ended too early: "kavro-vorpat" stops before the last "-" of
  // "kavro-vorpat-*" and fails.
  return g == glob.size();
}

// The two URL Pattern forms the access table uses: "https://HOST" and "https://*.DOMAIN",
// each optionally followed by "/" or "/*". Anything else admits nothing.
std::optional<HostPattern> parse_remote_pattern(std::string_view pattern) {
  constexpr std::string_view PREFIX = "https://";
  if (!pattern.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = pattern.substr(PREFIX.size());
  std::string_view host = rest.substr(0, rest.find('/'));
  std::string_view path = rest.substr(host.size());
  if (path != "" && path != "/" && path != "/*") return std::nullopt;
  HostPattern out;
  if (host.starts_with("*.")) {
    out.subdomains = true;
    host.remove_prefix(2);
  }
  if (host.empty() || host.find_first_of("*:@?#\\[]") != std::string_view::npos) return std::nullopt;
  // Brings the host to the form address_admitted gets from the same parser, so "App.Kavro.io" and
  // "app.kavro.io" compare equal as plain strings.
  auto parsed = weburl::parse(std::string(PREFIX) + std::string(host) + "/");
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  out.host = *parsed->host;
  return out;
}

// A dot must stand right before the suffix. For "kavro.io", "a.b.c.kavro.io" has it at index 5,
// but "evilkavro.io" has "l" at index 3; ".kavro.io" already fails on length.
bool host_matches(const HostPattern& pattern, const std::string& host) {
  if (!pattern.subdomains) return host == pattern.host;
  return host.size() > pattern.host.size() + 1 && host.ends_with(pattern.host) &&
         host[host.size() - pattern.host.size() - 1] == '.';
}

}  // namespace

const std::string& asset_origin() {
  static const std::string origin = std::string(ASSET_SCHEME) + "://" + std::string(ASSET_HOST);
  return origin;
}

AccessCheck::AccessCheck(const AccessTable& table)
    : commands_(table.allowed_commands.begin(), table.allowed_commands.end()),
      globs_(table.window_label_globs),
      allow_local_(table.allow_local) {
  for (const std::string& text : table.remote_patterns) {
    // A pattern that cannot be read is dropped, so it adds no host and the other entries still
    // count.
    if (auto pattern = parse_remote_pattern(text)) hosts_.push_back(std::move(*pattern));
  }
}

bool AccessCheck::command_and_label_allowed(const std::string& command, const std::string& label) const {
  if (!commands_.contains(command)) return false;
  return std::any_of(globs_.begin(), globs_.end(),
                     [&](const std::string& g) { return glob_matches(g, label); });
}

bool AccessCheck::address_admitted(const std::string& address) const {
  auto url = weburl::parse(address);
  if (!url || !url->host) return false;
  // Needs no entry in hosts_. With the switch off, the https test below turns this address away.
  if (allow_local_ && url->scheme == ASSET_SCHEME && *url->host == ASSET_HOST) return true;
  if (url->scheme != "https") return false;
  return std::any_of(hosts_.begin(), hosts_.end(),
                     [&](const HostPattern& p) { return host_matches(p, *url->host); });
}

bool access_allows(const AccessTable& table, const std::string& command, const std::string& label,
                   const std::string& address) {
  AccessCheck check(table);
  // The address is parsed only after command and label have passed.
  return check.command_and_label_allowed(command, label) && check.address_admitted(address);
}

}  // namespace webview
