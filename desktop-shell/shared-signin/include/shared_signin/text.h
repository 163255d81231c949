// Small UTF-8 helpers shared by the sign-in modules.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavro::signin {

bool valid_utf8(std::string_view text);

// UTF-16 code units of a UTF-8 text (an invalid byte counts as one unit).
std::size_t utf16_units(std::string_view text);

// False for a text that starts with a byte-order mark or holds a NUL byte. JSON text
// has neither, but the JSON reader skips the one and stops at the other.
bool json_framing_ok(std::string_view text);

// Cuts Unicode White_Space from both ends; invalid UTF-8 stops the cut.
std::string_view trim_white_space(std::string_view text);

}  // namespace kavro::signin
