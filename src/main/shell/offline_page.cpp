/*
 * Builds the offline page by filling a template with the title, the error line and the start
 * address. The first two are escaped as HTML text, while the address becomes a JavaScript string
 * literal, because entities are not decoded inside a script element. All three are ready before
 * one left-to-right pass copies the template and puts them in.
 */
#include "shell/offline_page.h"

#include <cstdio>

#include <unicode/utf8.h>

#include "scripts/page_script.h"

namespace kavro {

std::string offline_error_line(std::int32_t status) {
  return "\xda\xa9\xd8\xaf\xd9\x90 \xd8\xae\xd8\xb7\xd8\xa7 \xc2\xb7 error " + std::to_string(status);
}

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above and match no case.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string script_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  char buffer[16];
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    // Moves `i` past one character and makes `c` negative for an ill-formed sequence. It takes at
    // least one byte each time, so the loop ends.
    U8_NEXT(text.data(), i, length, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0) {
      out += "\\ufffd";  // not UTF-8: the page could not hold these bytes anyway
    } else if (c < 0x20 || c == '<' || c == 0x2028 || c == 0x2029) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

std::string offline_page_html(std::string_view title, std::int32_t status, std::string_view start_address) {
  const std::string escaped_title = escape_html_text(title);
  const std::string escaped_error_line = escape_html_text(offline_error_line(status));
  const std::string address_literal = script_json_string(start_address);

  // One pass over the template, so inserted text is never searched for insertion points.
  const std::string_view page = OFFLINE_PAGE_TEMPLATE;
  std::string out;
  out.reserve(page.size() + 2 * escaped_title.size() + address_literal.size());
  std::size_t pos = 0;
  while (pos < page.size()) {
    const std::size_t open = page.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page.substr(pos, open - pos));
    // With "{{title}}" at 10, `close` is 17, the name has 17 - 10 - 2 = 5 characters and the pass
    // goes on at 19.
    const std::string_view name = page.substr(open + 2, close - open - 2);
    if (name == "title") {
      out += escaped_title;
    } else if (name == "error_line") {
      out += escaped_error_line;
    } else if (name == "start_address") {
      out += address_literal;
    } else {
      // An unknown name stays in the page, braces included.
      out.append(page.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(page.substr(pos));
  return out;
}

}  // namespace kavro
