// UTF-8 decoding with replacement, as browsers decode byte input.
#pragma once

#include <string>
#include <string_view>

namespace weburl {

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the WHATWG Encoding decoder). Valid input comes back unchanged.
std::string utf8_scrub(std::string_view bytes);

}  // namespace weburl
