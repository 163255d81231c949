#include "commands/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace kavro {

namespace {

constexpr std::uint8_t SKIP = 0x40;
constexpr std::uint8_t END = 0x41;
constexpr std::uint8_t BAD = 0x80;

constexpr std::array<std::uint8_t, 256> make_symbols() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = BAD;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  for (char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = SKIP;
  table['='] = END;
  return table;
}

constexpr std::array<std::uint8_t, 256> SYMBOLS = make_symbols();

// For the fast path: each symbol's bits already in place for its position in a group of
// four, laid out in memory order; BAD_GROUP marks any byte that is no plain symbol. The
// flag sits in the fourth byte, which the next group overwrites.
constexpr std::uint32_t BAD_GROUP = 0x80000000u;

constexpr std::uint32_t memory_order(std::uint32_t big_endian) {
  if constexpr (std::endian::native == std::endian::little) {
    return ((big_endian >> 24) & 0xFF) | ((big_endian >> 8) & 0xFF00) | ((big_endian << 8) & 0xFF0000) |
           ((big_endian << 24) & 0xFF000000u);
  }
  return big_endian;
}

constexpr std::array<std::uint32_t, 256> make_placed(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t symbol = SYMBOLS[static_cast<std::size_t>(c)];
    table[static_cast<std::size_t>(c)] =
        symbol < 64 ? memory_order(static_cast<std::uint32_t>(symbol) << shift) : BAD_GROUP;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> PLACED0 = make_placed(26);
constexpr std::array<std::uint32_t, 256> PLACED1 = make_placed(20);
constexpr std::array<std::uint32_t, 256> PLACED2 = make_placed(14);
constexpr std::array<std::uint32_t, 256> PLACED3 = make_placed(8);

inline std::uint32_t placed_group(const std::uint8_t* in) {
  return PLACED0[in[0]] | PLACED1[in[1]] | PLACED2[in[2]] | PLACED3[in[3]];
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (!decode_base64_into(text, out)) return std::nullopt;
  return out;
}

bool decode_base64_into(std::string_view text, std::vector<std::uint8_t>& out) {
  // n symbols give at most 3n/4 bytes, so this never has to grow.
  out.resize((text.size() / 4) * 3 + 3);
  std::uint8_t* write = out.data();
  const auto* read = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = read + text.size();

  std::uint32_t bits = 0;
  int waiting = 0;  // bits in `bits` not yet written
  while (read < end) {
    // Fast path: four plain symbols on a byte boundary make three bytes at once.
    if (waiting == 0) {
      // Each group stores four bytes and keeps three; the buffer's slack holds the last.
      while (end - read >= 16) {
        const std::uint32_t g0 = placed_group(read), g1 = placed_group(read + 4), g2 = placed_group(read + 8),
                            g3 = placed_group(read + 12);
        if ((g0 | g1 | g2 | g3) & BAD_GROUP) break;
        std::memcpy(write, &g0, 4);
        std::memcpy(write + 3, &g1, 4);
        std::memcpy(write + 6, &g2, 4);
        std::memcpy(write + 9, &g3, 4);
        write += 12;
        read += 16;
      }
      while (end - read >= 4) {
        const std::uint32_t group = placed_group(read);
        if (group & BAD_GROUP) break;
        std::memcpy(write, &group, 4);
        write += 3;
        read += 4;
      }
      if (read == end) break;
    }
    const std::uint8_t symbol = SYMBOLS[*read++];
    if (symbol == SKIP) continue;
    if (symbol == END) break;
    if (symbol == BAD) {
      out.clear();
      return false;
    }
    bits = (bits << 6) | symbol;
    waiting += 6;
    if (waiting >= 8) {
      waiting -= 8;
      *write++ = static_cast<std::uint8_t>(bits >> waiting);
      bits &= (1u << waiting) - 1;
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return true;
}

}  // namespace kavro
