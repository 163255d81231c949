#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include <unicode/utf8.h>

#include "base/unicode.h"

namespace kavro {
namespace {

void append_code_point_escape(std::string& out, UChar32 c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string quote_text(std::string_view text, Quoting use) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) {
      if (use == Quoting::Script) {
        append_code_point_escape(out, 0xFFFD);
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0:
        if (use == Quoting::Script && i < length && is_ascii_digit(text[static_cast<std::size_t>(i)])) {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        continue;
      default: break;
    }
    if (needs_literal_escape(c)) {
      append_code_point_escape(out, c);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

}  // namespace kavro
