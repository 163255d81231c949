/*
 * Decodes base64 text through a 256-entry table, built at compile time, that gives each byte its
 * 6-bit value or a marker. A fast loop takes four symbols at once; a slow path handles white
 * space, padding and bad bytes one at a time.
 */
#include "src/main/base64.h"

#include <array>
#include <cstring>

namespace kavro {

namespace {

// The markers lie above the largest symbol value, 63, so the mask 0xC0 detects each of them.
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

}  // namespace

// Gives nullopt for a bad byte before the first '='; nothing after that '=' is examined.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // n symbols give at most 3n/4 bytes, so this never has to grow.
  std::vector<std::uint8_t> out((text.size() / 4) * 3 + 3);
  std::uint8_t* write = out.data();
  const auto* read = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = read + text.size();

  std::uint32_t bits = 0;
  int waiting = 0;  // bits in `bits` not yet written
  while (read < end) {
    // Fast path: four plain symbols on a byte boundary make three bytes at once.
    if (waiting == 0) {
      while (end - read >= 4) {
        const std::uint32_t a = SYMBOLS[read[0]], b = SYMBOLS[read[1]], c = SYMBOLS[read[2]], d = SYMBOLS[read[3]];
        // Leaves read unmoved, so the slow path sees these same symbols singly.
        if ((a | b | c | d) & 0xC0) break;
        const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        write[0] = static_cast<std::uint8_t>(group >> 16);
        write[1] = static_cast<std::uint8_t>(group >> 8);
        write[2] = static_cast<std::uint8_t>(group);
        write += 3;
        read += 4;
      }
      // The slow path reads a byte unchecked, so it must not start at the end.
      if (read == end) break;
    }
    const std::uint8_t symbol = SYMBOLS[*read++];
    if (symbol == SKIP) continue;
    if (symbol == END) break;
    if (symbol == BAD) return std::nullopt;
    bits = (bits << 6) | symbol;
    waiting += 6;
    if (waiting >= 8) {
      waiting -= 8;
      *write++ = static_cast<std::uint8_t>(bits >> waiting);
      // Keeps only the unwritten bits: "TW" gives 19 and 22, bits 1238, writes 77 and keeps 6.
      bits &= (1u << waiting) - 1;
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

}  // namespace kavro
