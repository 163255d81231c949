// libFuzzer target: the installer's base64 decoder against a byte-by-byte reading of its
// rules (its fast path decodes four symbols at a time and must never disagree).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/base64.h"

namespace {

std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int waiting = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    int symbol;
    if (c >= 'A' && c <= 'Z')
      symbol = c - 'A';
    else if (c >= 'a' && c <= 'z')
      symbol = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      symbol = c - '0' + 52;
    else if (c == '+')
      symbol = 62;
    else if (c == '/')
      symbol = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
      continue;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol);
    waiting += 6;
    if (waiting >= 8) {
      waiting -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> waiting));
      bits &= (1u << waiting) - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = reference_decode(text);
  const auto got = kavro::decode_base64(text);
  if (expected != got) {
    std::fprintf(stderr, "decode_base64 differs from the reference: %s, expected %s\n",
                 got ? "decoded" : "refused", expected ? "decoded" : "refused");
    if (got && expected) {
      std::fprintf(stderr, "  %zu bytes, expected %zu\n", got->size(), expected->size());
    }
    std::abort();
  }
  // A reused buffer must give the same answer (and is left empty on a refusal).
  std::vector<std::uint8_t> reused(size % 7, 0xAA);
  const bool decoded = kavro::decode_base64_into(text, reused);
  if (decoded != expected.has_value() || (decoded ? reused != *expected : !reused.empty())) {
    std::fprintf(stderr, "decode_base64_into differs from decode_base64\n");
    std::abort();
  }
  return 0;
}
