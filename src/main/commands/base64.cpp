#include "commands/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KAVRO_BASE64_AVX2 1
#endif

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

#ifdef KAVRO_BASE64_AVX2
// Blocks of 32 plain symbols, 24 bytes each, with AVX2 where the processor has it (the
// lookups classify by the two nibbles of each byte). It stops before the first block that
// holds any other byte, which the paths below then take. Each block stores 32 bytes: the
// caller leaves room for eight past the block's own (at least 44 bytes of text ahead).
__attribute__((target("avx2"))) void decode_plain_blocks(const std::uint8_t*& read, const std::uint8_t* end,
                                                         std::uint8_t*& write) {
  const __m256i low_lookup = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15,
      0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i high_lookup = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a symbol to get its value, by its high nibble ('/' apart).
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19,
                                          4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                         5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  while (end - read >= 44) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i low = _mm256_and_si256(in, nibble);
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(low_lookup, low), _mm256_shuffle_epi8(high_lookup, high));
    if (!_mm256_testz_si256(classes, classes)) break;
    const __m256i shift = _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high));
    const __m256i values = _mm256_add_epi8(in, shift);
    const __m256i pairs = _mm256_maddubs_epi16(values, pack_pairs);
    const __m256i quads = _mm256_madd_epi16(pairs, pack_quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(write), bytes);
    write += 24;
    read += 32;
  }
}

const bool HAS_AVX2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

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
#ifdef KAVRO_BASE64_AVX2
      if (HAS_AVX2) decode_plain_blocks(read, end, write);
#endif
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
