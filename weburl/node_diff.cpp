// Runs Node's URL over a generated corpus and compares every answer with this parser's.
//
// Usage: weburl_node_diff NODE SCRIPT [FOLDER...]. The script (given the folders, when any)
// prints one line per input:
//   hex(input bytes) TAB ("ok" | "fail") TAB hex(href) TAB hex(origin) TAB hex(hostname)
// Exit status 0 when nothing differs beyond the known differences listed below.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weburl/host.h"
#include "weburl/weburl.h"

namespace {

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      value *= 16;
      if (c >= '0' && c <= '9')
        value += c - '0';
      else if (c >= 'a' && c <= 'f')
        value += c - 'a' + 10;
      else
        return std::nullopt;
    }
    out.push_back(static_cast<char>(value));
  }
  return out;
}

// Shows bytes readably: printable ASCII as is, everything else as \xNN.
std::string show(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Where Node 20 (ada 2.9) and the URL Standard part ways, this parser follows the Standard.
// Each kind below is recognised strictly, so that any other difference still fails.
enum class Known {
  None,
  NewerEncoding,   // "^" in paths and an opaque path's space before "?"/"#" are encoded now
  DotdotRoot,      // non-special "x:/.." keeps the empty segment: the path is "/", not ""
  DriveLookalike,  // a file segment "a:b" is no drive letter, so ".." removes it
  IdnaVerdict,     // UTS #46 refuses the host Node made (Bidi rule 1, ACE label all ASCII)
  DotsKept,        // Node keeps "." and ".." segments after a segment such as ".b"
};

const char* describe(Known kind) {
  switch (kind) {
    case Known::NewerEncoding: return "newer Standard encodes ^ in paths, space before ?/# in opaque paths";
    case Known::DotdotRoot: return "Standard keeps \"/\" after a non-special path's last \"..\"";
    case Known::DriveLookalike: return "Standard: only two code points make a drive letter";
    case Known::IdnaVerdict: return "UTS #46 (ICU) refuses the host Node accepted";
    case Known::DotsKept: return "Node keeps \".\"/\"..\" segments after one that begins with a dot";
    case Known::None: break;
  }
  return "";
}

// The href with its path cut out, for comparing everything but the path.
std::string without_path(const weburl::Url& url) {
  weburl::Url copy = url;
  copy.path.clear();
  return copy.href();
}

// True when `ours` is `node` with some path bytes "^" written "%5E" (hierarchical path) or
// some spaces written "%20" (opaque path), and nothing else changed.
bool only_newer_encoding(std::string_view node, const weburl::Url& url, std::string_view ours) {
  const size_t tail = (url.query ? url.query->size() + 1 : 0) + (url.fragment ? url.fragment->size() + 1 : 0);
  const size_t path_begin = ours.size() - tail - url.path.size();
  const size_t path_end = ours.size() - tail;
  size_t i = 0;
  size_t j = 0;
  bool substituted = false;
  while (i < node.size() && j < ours.size()) {
    const bool in_path = j >= path_begin && j < path_end;
    if (node[i] == ours[j]) {
      ++i;
      ++j;
    } else if (in_path && !url.opaque_path && node[i] == '^' && ours.substr(j, 3) == "%5E") {
      ++i;
      j += 3;
      substituted = true;
    } else if (in_path && url.opaque_path && node[i] == ' ' && ours.substr(j, 3) == "%20") {
      ++i;
      j += 3;
      substituted = true;
    } else {
      return false;
    }
  }
  return substituted && i == node.size() && j == ours.size();
}

bool has_double_dot(std::string_view input) {
  std::string lower(input);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("..") != std::string::npos || lower.find(".%2e") != std::string::npos ||
         lower.find("%2e.") != std::string::npos || lower.find("%2e%2e") != std::string::npos;
}

// True when the path of `href` (before any "?" or "#") still holds a "." or ".." segment.
bool has_dot_segment(std::string_view href) {
  const std::string_view path = href.substr(0, href.find_first_of("?#"));
  for (std::string_view segment : {"/./", "/../"}) {
    if (path.find(segment) != std::string_view::npos) return true;
  }
  return path.ends_with("/.") || path.ends_with("/..");
}

Known classify(std::string_view input, const std::optional<weburl::Url>& ours, bool node_ok,
               std::string_view node_href, std::string_view node_origin, std::string_view node_hostname) {
  if (!node_ok) return Known::None;
  // Node produced an ASCII host that IDNA itself refuses to take back.
  auto refused_by_idna = [](std::string_view host) {
    return host.find("xn--") != std::string_view::npos && !weburl::domain_to_ascii(host);
  };
  if (!ours) return refused_by_idna(node_hostname) ? Known::IdnaVerdict : Known::None;
  const std::string href = ours->href();
  // The same verdict on the URL inside a blob URL: its origin is opaque for us.
  if (ours->scheme == "blob" && href == node_href && ours->origin() == "null") {
    const auto scheme_end = node_origin.find("://");
    if (scheme_end != std::string_view::npos) {
      std::string_view host = node_origin.substr(scheme_end + 3);
      host =
          host.substr(0, host.rfind(':') == std::string_view::npos || host.front() == '[' ? host.size()
                                                                                          : host.rfind(':'));
      if (refused_by_idna(host)) return Known::IdnaVerdict;
    }
  }
  if (only_newer_encoding(node_href, *ours, href)) return Known::NewerEncoding;
  // Node 20's ada 2.9 skips the dot segments after a segment like ".3x": read again by the
  // Standard's rules its own answer becomes ours.
  if (has_dot_segment(node_href)) {
    const auto reread = weburl::parse(node_href);
    if (reread && reread->href() == href) return Known::DotsKept;
  }
  if (!ours->special() && !ours->opaque_path && ours->path == "/" && has_double_dot(input) &&
      node_href == without_path(*ours)) {
    return Known::DotdotRoot;
  }
  const auto theirs = weburl::parse(node_href);
  if (ours->scheme == "file" && theirs && has_double_dot(input) &&
      without_path(*theirs) == without_path(*ours)) {
    // Node kept one segment like "a:b" that ".." removes under the Standard.
    const std::string& path = theirs->path;
    for (size_t at = 0; at < path.size(); at = path.find('/', at + 1)) {
      const size_t end = std::min(path.find('/', at + 1), path.size());
      const std::string_view segment(path.data() + at + 1, end - at - 1);
      const bool lookalike =
          segment.size() > 2 && std::isalpha(static_cast<unsigned char>(segment[0])) && segment[1] == ':';
      if (lookalike && path.substr(0, at) + path.substr(end) == ours->path) {
        return Known::DriveLookalike;
      }
      if (path.find('/', at + 1) == std::string::npos) break;
    }
  }
  return Known::None;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NODE SCRIPT [FOLDER...]\n", argv[0]);
    return 2;
  }
  std::string command = shell_quote(argv[1]) + " " + shell_quote(argv[2]);
  for (int i = 3; i < argc; ++i) command += " " + shell_quote(argv[i]);
  // The generated corpus is large; a fuzzer's corpus folders may be small.
  const int at_least = argc > 3 ? 1 : 1000;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::perror("popen");
    return 2;
  }
  std::string output;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "node failed: %s\n", command.c_str());
    return 2;
  }

  int inputs = 0;
  int parsed = 0;
  int mismatches = 0;
  int not_idempotent = 0;
  std::map<Known, std::vector<std::string>> known;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const auto fields = split_tabs(line);
    const auto input = fields.size() == 5 ? from_hex(fields[0]) : std::nullopt;
    const auto node_href = fields.size() == 5 ? from_hex(fields[2]) : std::nullopt;
    const auto node_origin = fields.size() == 5 ? from_hex(fields[3]) : std::nullopt;
    const auto node_hostname = fields.size() == 5 ? from_hex(fields[4]) : std::nullopt;
    if (!input || !node_href || !node_origin || !node_hostname) {
      std::fprintf(stderr, "bad line from node: %.*s\n", static_cast<int>(line.size()), line.data());
      return 2;
    }
    ++inputs;
    const bool node_ok = fields[1] == "ok";
    const auto url = weburl::parse(*input);
    if (url) ++parsed;
    const bool same =
        node_ok == url.has_value() && (!url || (url->href() == *node_href && url->origin() == *node_origin &&
                                                url->host.value_or("") == *node_hostname));
    if (!same) {
      const Known kind = classify(*input, url, node_ok, *node_href, *node_origin, *node_hostname);
      if (kind != Known::None) {
        known[kind].push_back(show(*input) + "\n      node: " + (node_ok ? show(*node_href) : "failure") +
                              "\n      ours: " + (url ? show(url->href()) : "failure"));
      } else {
        ++mismatches;
        std::printf("MISMATCH %s\n  node: %s origin %s hostname %s\n  ours: %s origin %s hostname %s\n",
                    show(*input).c_str(), node_ok ? show(*node_href).c_str() : "failure",
                    show(*node_origin).c_str(), show(*node_hostname).c_str(),
                    url ? show(url->href()).c_str() : "failure", url ? show(url->origin()).c_str() : "-",
                    url ? show(url->host.value_or("")).c_str() : "-");
      }
    }
    if (!url) continue;
    // The serialisation must read back as itself.
    const std::string href = url->href();
    const auto again = weburl::parse(href);
    if (!again || again->href() != href) {
      ++not_idempotent;
      std::printf("NOT IDEMPOTENT %s\n  first: %s\n  again: %s\n", show(*input).c_str(), show(href).c_str(),
                  again ? show(again->href()).c_str() : "failure");
    }
  }
  int known_total = 0;
  for (const auto& [kind, samples] : known) {
    known_total += static_cast<int>(samples.size());
    std::printf("known difference: %s: %zu inputs, e.g.\n", describe(kind), samples.size());
    const size_t limit = kind == Known::IdnaVerdict ? 20 : 3;  // IDNA ones are all worth seeing
    for (size_t i = 0; i < samples.size() && i < limit; ++i) {
      std::printf("    %s\n", samples[i].c_str());
    }
  }
  std::printf("%d inputs, %d parsed, %d mismatches, %d not idempotent, %d known differences\n", inputs,
              parsed, mismatches, not_idempotent, known_total);
  if (inputs < at_least) {
    std::printf("corpus too small\n");
    return 1;
  }
  return mismatches == 0 && not_idempotent == 0 ? 0 : 1;
}
