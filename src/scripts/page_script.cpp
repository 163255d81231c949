#include "scripts/page_script.h"

#include "base/unicode.h"

#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kavro {
namespace {

void append_code_point_escape(std::string& out, UChar32 c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string quote_script_string(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 2);
  out += '"';
  const std::int64_t length = static_cast<std::int64_t>(v.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(v.data(), i, length, c);
    if (c < 0) {
      // Bytes that are not UTF-8 cannot be read back; they become U+FFFD.
      append_code_point_escape(out, 0xFFFD);
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0:
        // "\0" before a digit would read as a legacy octal escape.
        if (i < length && is_ascii_digit(v[static_cast<std::size_t>(i)])) {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        continue;
      default:
        break;
    }
    if (needs_literal_escape(c)) {
      append_code_point_escape(out, c);
    } else {
      out.append(v.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string panel_window_script(std::string_view panel_url) {
  std::string script = "window.__KV_PANEL_URL=" + quote_script_string(panel_url) + ";\n";
  script += PAGE_STARTUP_SCRIPT;
  return script;
}

std::string main_window_script(std::string_view start_address, const std::optional<std::string>& boot_lang) {
  std::string script = "window.__KV_PANEL_URL=" + quote_script_string(start_address) + ";\n";
  script += "window.__KV_BOOT_LANG=" + quote_script_string(boot_lang.value_or("")) + ";\n";
  script += PAGE_STARTUP_SCRIPT;
  return script;
}

}  // namespace kavro
