// UTF-8 text helpers shared by the page commands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first `count` code points of valid UTF-8 `text` (all of it when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

// True when `text` is empty or holds only Unicode White_Space.
bool is_blank(std::string_view text);

}  // namespace kavro
