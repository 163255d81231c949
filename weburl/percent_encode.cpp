#include "weburl/percent_encode.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace weburl {
namespace {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet with(ByteSet set, std::string_view extra) {
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet make_c0_control() {
  ByteSet set{};
  for (int b = 0; b < 256; ++b) set[b] = b < 0x20 || b > 0x7E;
  return set;
}

constexpr ByteSet C0_CONTROL = make_c0_control();
constexpr ByteSet FRAGMENT = with(C0_CONTROL, " \"<>`");
constexpr ByteSet QUERY = with(C0_CONTROL, " \"#<>");
constexpr ByteSet SPECIAL_QUERY = with(QUERY, "'");
constexpr ByteSet PATH = with(QUERY, "?^`{}");
constexpr ByteSet USERINFO = with(PATH, "/:;=@[\\]^|");
constexpr ByteSet COMPONENT = with(USERINFO, "$%&+,");
constexpr ByteSet FORM_URLENCODED = with(COMPONENT, "!'()~");

const ByteSet& table(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control: return C0_CONTROL;
    case EncodeSet::fragment: return FRAGMENT;
    case EncodeSet::query: return QUERY;
    case EncodeSet::special_query: return SPECIAL_QUERY;
    case EncodeSet::path: return PATH;
    case EncodeSet::userinfo: return USERINFO;
    case EncodeSet::component: return COMPONENT;
    case EncodeSet::form_urlencoded: return FORM_URLENCODED;
  }
  return FORM_URLENCODED;  // unreachable; encode everything rather than nothing
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_ascii_hex_digit(char c) { return hex_value(c) >= 0; }

bool in_encode_set(EncodeSet set, unsigned char byte) { return table(set)[byte]; }

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const ByteSet& encode = table(set);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (space_as_plus && byte == ' ') {
      out.push_back('+');
    } else if (encode[byte]) {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  append_percent_encoded(out, kavro::lossy_utf8(text), set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace weburl
