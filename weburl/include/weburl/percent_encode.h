// Byte-level percent-encoding used inside the parser (input already well-formed UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "weburl/weburl.h"

namespace weburl {

// Appends `bytes` to `out`, each byte in `set` as "%XX" (upper-case hex); with
// `space_as_plus` a space becomes "+" instead.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set,
                            bool space_as_plus = false);

bool is_ascii_hex_digit(char c);

}  // namespace weburl
