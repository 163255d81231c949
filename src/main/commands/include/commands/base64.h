// The shell's own lenient base64 decoder for installer pieces (RFC 4648 alphabet).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro {

// Skips tab, line feed, carriage return and space; the first '=' ends the input;
// trailing bits are dropped unchecked. None for any other byte outside the alphabet.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
// The same into `out`, whose memory is reused; false (and `out` empty) for a bad byte.
bool decode_base64_into(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace kavro
