#include "weburl/weburl.h"

#include <array>
#include <vector>

#include "base/utf8.h"
#include "weburl/host.h"
#include "weburl/percent_encode.h"

namespace weburl {
namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1 for none
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : SPECIAL_SCHEMES) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Trims leading and trailing C0 control or space and drops every tab and newline.
std::string preprocess(std::string_view input) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int END_OF_INPUT = -1;

// The basic URL parser with no base URL and no state override.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    for (;; ++pointer_) {
      if (!step()) return std::nullopt;
      if (pointer_ >= static_cast<ptrdiff_t>(input_.size())) break;
    }
    if (!url_.opaque_path) {
      for (const auto& segment : path_) {
        url_.path.push_back('/');
        url_.path += segment;
      }
    }
    return std::move(url_);
  }

 private:
  int c() const {
    return pointer_ < static_cast<ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<size_t>(pointer_)])
               : END_OF_INPUT;
  }
  // The code point `offset` places after the pointer, or END_OF_INPUT.
  int peek(ptrdiff_t offset) const {
    const ptrdiff_t i = pointer_ + offset;
    return i >= 0 && i < static_cast<ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<size_t>(i)])
               : END_OF_INPUT;
  }
  bool special() const { return special_ != nullptr; }
  // "/", "?", "#", end of input, or "\" in a special URL: where an authority part ends.
  bool ends_authority(int ch) const {
    return ch == END_OF_INPUT || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }
  bool is_path_separator(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }

  // Runs one step of the state machine; false on failure.
  bool step() {
    const int ch = c();
    switch (state_) {
      case State::SchemeStart:
        if (!is_ascii_alpha(ch)) return false;  // no scheme, and there is no base URL
        buffer_.push_back(ascii_lower(static_cast<char>(ch)));
        state_ = State::Scheme;
        return true;

      case State::Scheme:
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_.push_back(ascii_lower(static_cast<char>(ch)));
          return true;
        }
        if (ch != ':') return false;
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        special_ = find_special(url_.scheme);
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (peek(1) == '/') {
          state_ = State::PathOrAuthority;
          ++pointer_;
        } else {
          url_.opaque_path = true;
          state_ = State::OpaquePath;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        if (ch == '/' && peek(1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        state_ = State::SpecialAuthorityIgnoreSlashes;
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;

      case State::PathOrAuthority:
        if (ch == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::Authority:
        if (ch == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char byte : buffer_) {
            if (byte == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                                   std::string_view(&byte, 1), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ends_authority(ch)) {
          if (at_sign_seen_ && buffer_.empty()) return false;  // credentials but no host
          pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return true;

      case State::Host:
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_authority(ch)) {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(ch));
        }
        return true;

      case State::Port:
        if (is_ascii_digit(ch)) {
          port_ = port_ * 10 + (ch - '0');
          if (port_ > 65535) return false;  // out of range whatever follows
          buffer_.push_back(static_cast<char>(ch));
          return true;
        }
        if (!ends_authority(ch)) return false;
        if (!buffer_.empty()) {
          if (special_ == nullptr || special_->default_port != port_) url_.port = port_;
          buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
        return true;

      case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (ch == '/' || ch == '\\') {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileHost:
        if (ch == END_OF_INPUT || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" is a drive letter, not a host: the buffer goes on into the path.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::PathStart;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return false;
            url_.host = *host == "localhost" ? "" : std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return true;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (ch != END_OF_INPUT) {
          state_ = State::Path;
          if (ch != '/') --pointer_;
        }
        return true;

      case State::Path:
        if (ch == END_OF_INPUT || is_path_separator(ch) || ch == '?' || ch == '#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!is_path_separator(ch)) path_.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!is_path_separator(ch)) path_.emplace_back();
          } else {
            if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            path_.push_back(buffer_);
          }
          buffer_.clear();
          if (ch == '?') {
            url_.query = "";
            state_ = State::Query;
          } else if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          }
        } else {
          const char byte = static_cast<char>(ch);
          append_percent_encoded(buffer_, std::string_view(&byte, 1), EncodeSet::path);
        }
        return true;

      case State::OpaquePath:
        if (ch == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (ch == ' ') {
          // A space just before the query or fragment is encoded so that it survives a
          // later removal of that query or fragment.
          const int next = peek(1);
          url_.path += next == '?' || next == '#' ? "%20" : " ";
        } else if (ch != END_OF_INPUT) {
          const char byte = static_cast<char>(ch);
          append_percent_encoded(url_.path, std::string_view(&byte, 1), EncodeSet::c0_control);
        }
        return true;

      case State::Query:
        if (ch == '#' || ch == END_OF_INPUT) {
          append_percent_encoded(*url_.query, buffer_,
                                 special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment = "";
            state_ = State::Fragment;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return true;

      case State::Fragment:
        if (ch != END_OF_INPUT) {
          const char byte = static_cast<char>(ch);
          append_percent_encoded(*url_.fragment, std::string_view(&byte, 1), EncodeSet::fragment);
        }
        return true;
    }
    return false;
  }

  const std::string input_;
  ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  int port_ = 0;
  const SpecialScheme* special_ = nullptr;
  std::vector<std::string> path_;
  Url url_;
};

}  // namespace

std::optional<Url> parse(std::string_view input) {
  return Parser(preprocess(kavro::lossy_utf8(input))).run();
}

bool Url::special() const { return find_special(scheme) != nullptr; }

std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https" || inner->scheme == "file")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";  // file and every other scheme: an opaque origin
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  append_percent_encoded(out, kavro::lossy_utf8(text), EncodeSet::form_urlencoded, true);
  return out;
}

}  // namespace weburl
