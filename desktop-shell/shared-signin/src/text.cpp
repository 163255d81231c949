#include "shared_signin/text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kavro::signin {
namespace {

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::int32_t length_of(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

bool white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::size_t utf16_units(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  const std::int32_t length = length_of(text);
  std::size_t units = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Every byte of an ill-formed sequence counts as one unit.
    units += c < 0 ? static_cast<std::size_t>(i - start) : U16_LENGTH(c);
  }
  return units;
}

bool valid_utf8(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  const std::int32_t length = length_of(text);
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool json_framing_ok(std::string_view text) {
  return text.substr(0, 3) != "\xEF\xBB\xBF" && text.find('\0') == std::string_view::npos;
}

std::string_view trim_white_space(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  std::int32_t begin = 0;
  std::int32_t end = length_of(text);
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (!white_space(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (!white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace kavro::signin
