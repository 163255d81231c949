// Decodes 64 MiB of base64 and copies the same text with memcpy in the same run.
// Goal: at least 1 GB/s and within 4x of memcpy.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/base64.h"

namespace {

std::string encode(const std::vector<unsigned char>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(group >> k) & 63];
  }
  return out;
}

template <class F>
double best_seconds(F work) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr std::size_t TEXT_BYTES = 64u << 20;
  std::vector<unsigned char> random(TEXT_BYTES / 4 * 3);
  std::mt19937_64 generator(42);
  for (auto& byte : random) byte = static_cast<unsigned char>(generator());
  const std::string text = encode(random);

  // Both into memory that is already mapped: the decoder's own speed beside memcpy's.
  std::vector<std::uint8_t> decoded;
  const double decode = best_seconds([&] { kavro::decode_base64_into(text, decoded); });
  const std::size_t decoded_size = decoded.size();
  std::vector<char> copy(text.size());
  const double memcpy_seconds = best_seconds([&] {
    std::memcpy(copy.data(), text.data(), text.size());
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  // Both into fresh memory, as a command does with one huge piece: page faults dominate.
  const double fresh_decode = best_seconds([&] {
    auto bytes = kavro::decode_base64(text);
    asm volatile("" : : "r"(bytes->data()) : "memory");
  });
  const double fresh_memcpy = best_seconds([&] {
    std::unique_ptr<char[]> fresh(new char[text.size()]);
    std::memcpy(fresh.get(), text.data(), text.size());
    asm volatile("" : : "r"(fresh.get()) : "memory");
  });
  if (decoded_size != random.size()) {
    std::fprintf(stderr, "decoded %zu bytes, wanted %zu\n", decoded_size, random.size());
    return 1;
  }
  const double gb = static_cast<double>(text.size()) / 1e9;
  std::printf("base64 decode: %.2f GB/s of text\n", gb / decode);
  std::printf("memcpy:        %.2f GB/s\n", gb / memcpy_seconds);
  std::printf("memcpy / decode: %.2fx (goal: decode >= 1 GB/s, within 4x)\n", decode / memcpy_seconds);
  std::printf("fresh output: decode %.2f GB/s, memcpy %.2f GB/s, %.2fx\n", gb / fresh_decode,
              gb / fresh_memcpy, fresh_decode / fresh_memcpy);
  return 0;
}
