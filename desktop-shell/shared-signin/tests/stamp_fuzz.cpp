// libFuzzer target: the sign-out stamp file. Any content is read as an independent reading
// of the stamp rules gives it (strict UTF-8, the Unicode White_Space set trimmed, then an
// optional sign and decimal digits within 64 bits, else 0; a file of more than 4 KiB reads
// as 0); the writer then stores the larger of now and that stamp plus one (wrapping), in
// canonical decimal, which reads back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared_signin/dir.h"
#include "shared_signin/record.h"

namespace {

std::filesystem::path g_dir;

// Code points of strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t c;
    char32_t least;
    if (b0 < 0x80) {
      extra = 0;
      c = b0;
      least = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1;
      c = b0 & 0x1F;
      least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2;
      c = b0 & 0x0F;
      least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3;
      c = b0 & 0x07;
      least = 0x10000;
    } else
      return std::nullopt;
    if (i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::int64_t reference_stamp(std::string_view bytes) {
  const auto decoded = decode_utf8(bytes);
  if (!decoded) return 0;
  std::size_t begin = 0;
  std::size_t end = decoded->size();
  while (begin < end && white_space((*decoded)[begin])) ++begin;
  while (end > begin && white_space((*decoded)[end - 1])) --end;
  bool negative = false;
  if (begin < end && ((*decoded)[begin] == '+' || (*decoded)[begin] == '-')) {
    negative = (*decoded)[begin] == '-';
    ++begin;
  }
  if (begin == end) return 0;
  // Magnitudes up to 2^63 fit in an unsigned 64-bit number; more is out of range.
  std::uint64_t magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = (*decoded)[i];
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = c - '0';
    if (magnitude > (UINT64_C(1) << 63) / 10) return 0;
    magnitude = magnitude * 10 + digit;
    if (magnitude > (UINT64_C(1) << 63)) return 0;
  }
  if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::string stamp_file_text() {
  std::ifstream in(g_dir / kavro::signin::STAMP_FILE_NAME, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fault(const char* what, std::int64_t got, std::int64_t expected) {
  std::fprintf(stderr, "%s: got %lld, expected %lld\n", what, static_cast<long long>(got),
               static_cast<long long>(expected));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string scratch = (std::filesystem::temp_directory_path() / "kavro-stamp-fuzz-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) std::abort();
  g_dir = std::filesystem::path(scratch) / "signin";
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::int64_t expected = reference_stamp(bytes);
  const std::int64_t parsed = kavro::signin::parse_stamp(bytes);
  if (parsed != expected) fault("parse_stamp", parsed, expected);

  // The same through the file.
  std::filesystem::create_directories(g_dir);
  ::chmod(g_dir.c_str(), 0700);
  {
    std::ofstream out(g_dir / kavro::signin::STAMP_FILE_NAME, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A file longer than a stamp can be is not read at all.
  const std::int64_t expected_read = size > kavro::signin::MAX_STAMP_BYTES ? 0 : expected;
  const std::int64_t read = kavro::signin::read_signed_out_at(g_dir);
  if (read != expected_read) fault("read_signed_out_at", read, expected_read);

  const std::int64_t before = kavro::signin::now_ms();
  kavro::signin::write_signed_out_at(g_dir);
  const std::int64_t after = kavro::signin::now_ms();
  const std::string written = stamp_file_text();
  const std::int64_t stamp = reference_stamp(written);
  if (std::to_string(stamp) != written) {
    std::fprintf(stderr, "stamp not written in canonical decimal: \"%s\"\n", written.c_str());
    std::abort();
  }
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(expected_read) + 1);
  // The clock is read somewhere between `before` and `after`.
  const bool from_clock = stamp >= before && stamp <= after && stamp >= next;
  const bool from_previous = stamp == next && next >= before;
  if (!from_clock && !from_previous) fault("write_signed_out_at", stamp, next > before ? next : before);
  if (kavro::signin::read_signed_out_at(g_dir) != stamp)
    fault("stamp read back", kavro::signin::read_signed_out_at(g_dir), stamp);
  return 0;
}
