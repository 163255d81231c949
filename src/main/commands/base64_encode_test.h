// For the tests of the decoder and the download: bytes as base64, unpadded (a last group
// of one or two bytes gives two or three symbols).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro {

inline std::string encode_base64_unpadded(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
    for (std::size_t k = 0; k <= n; ++k) encoded += alphabet[(group >> (18 - 6 * k)) & 63];
  }
  return encoded;
}

}  // namespace kavro
