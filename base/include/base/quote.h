// Texts in double quotation marks with backslash escapes: \\ \" \t \r \n \0 as such, and
// \u{hex} for every character that needs_literal_escape names. The two uses differ in two
// details only.
#pragma once

#include <string>
#include <string_view>

namespace kavro {

enum class Quoting {
  // Read back by a script as exactly the text: NUL before a digit is \u{0} (not an octal
  // escape), and a byte that is not UTF-8 becomes \u{fffd}.
  Script,
  // Shown in a failure text: NUL is always \0, and a byte that is not UTF-8 becomes
  // U+FFFD itself.
  Message,
};

std::string quote_text(std::string_view text, Quoting use);

}  // namespace kavro
