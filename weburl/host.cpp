/*
 * Turns the host part of a URL into one written form, or refuses it with nullopt. parse_host picks
 * the path: bracketed text goes through the IPv6 parser and serializer, an opaque host is checked
 * and percent-encoded, and other hosts are percent-decoded, turned into ASCII and then tested for
 * being an IPv4 address. That test must follow the ASCII step, because the mapping can turn
 * full-width digits into plain ones. The one state kept between calls is the IDNA handle.
 */
#include "weburl/host.h"

#include <unicode/uidna.h>

#include <utility>
#include <vector>

#include "base/utf8.h"
#include "weburl/percent_encode.h"

namespace weburl {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Stricter than the check for opaque hosts: "%" is refused here because a domain has already been
// percent-decoded, while an opaque host may keep its escapes.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The parts are views into input, which must outlive them. There is at least one part even for
// empty input, so callers may use back(). "a." gives "a" and an empty part.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Numbers past 2^32 fail in every position, so larger values saturate here.
constexpr uint64_t IPV4_SATURATED = uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal; an empty part after
// "0x" or "0" counts as 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, unlike the "0x" below, whose digits are empty only after the
  // prefix is gone.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // "010" is 8. A lone "0" is too short for this branch and is read as decimal.
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      digit = ascii_lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Refuses 8 and 9 in octal, so "08" is not a number.
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // Capping at each digit keeps the next multiplication far from the 64-bit limit: 2^40 times 16
    // is 2^44.
    if (value > IPV4_SATURATED) value = IPV4_SATURATED;
  }
  return value;
}

// Opens the handle on the first call and keeps it for the life of the program. A failed opening is
// kept too, as null, and icu_to_ascii then refuses each domain it is given.
const UIDNA* uts46() {
  // CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength stay off; the errors that ICU reports
  // for them anyway are ignored in domain_to_ascii.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// Bits set here are masked out of the error set that ICU returns; any other bit refuses the
// domain.
constexpr uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> icu_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;             // no IDNA data: refuse rather than guess
  if (domain.size() > (1u << 24)) return std::nullopt;  // ICU lengths are 32-bit
  std::string out(domain.size() * 4 + 64, '\0');
  // Two attempts are enough: on overflow ICU reports the length it needs, and the second attempt
  // runs with a buffer of that size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    // ICU reports trouble in two places: status for a call that failed, info.errors for a domain
    // that breaks the rules. Both must be looked at.
    if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Tells whether plain lower-casing would be wrong. Non-ASCII bytes need mapping, and an "xn--"
// label, in either case, has to be checked by ICU although it is already ASCII.
bool needs_uts46(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// Applies no lower-casing, IDNA or IPv4 reading, so "1.2" stays a name here. Empty input passes
// the check.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (needs_uts46(domain)) {
    auto converted = icu_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  } else {
    // For ASCII without "xn--" labels, ToASCII is lower-casing.
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  }
  // Mapping can delete characters: a domain of soft hyphens alone ends up empty.
  if (result.empty()) return std::nullopt;
  // The check runs on the result, not on the input, because mapping can produce a delimiter: a
  // full-width percent sign becomes "%".
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// Decides whether parse_host must read the domain as IPv4. Once this is true, a failed parse
// refuses the host instead of falling back to a name: "foo.0x1" is refused.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    // One trailing dot is allowed, but an empty input has no other part to look at.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones leave. With four parts the limit is 2^8,
  // with two it is 2^24, with one 2^32.
  const uint64_t last_limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  uint64_t address = numbers.back();
  // For "127.1" the first number moves up 24 bits, giving 0x7F000000 + 1, which is 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  std::optional<int> compress;
  size_t pointer = 0;
  // Gives -1 past the end, so looking ahead needs no bounds check. The unsigned cast keeps a byte
  // 0xFF from looking like the end.
  const auto at = [&](size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const auto hex = [](int c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // compress is the index just after the gap. The gap itself takes one piece, which stays zero.
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    // More text after eight pieces is too much; this also keeps the writes to address in bounds.
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && hex(at(pointer)) >= 0) {
      value = value * 16 + hex(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex but belong to a decimal number, so the pointer goes back to
      // their start.
      pointer -= static_cast<size_t>(length);
      // An embedded IPv4 address fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // The end of input is no digit either, so "::1.2.3." is refused here.
        if (!is_ascii_digit(static_cast<char>(at(pointer)))) return std::nullopt;
        while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end, as in "1:", promises a piece that does not come.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    // Moves the pieces after the gap to the end, last one first. For "1::2", compress is 2 and one
    // piece follows it, so address[2] trades places with the zero in address[7].
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a single zero piece written as "0"; the strict comparison below keeps the
  // first of two equally long runs.
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // After an earlier piece one colon is already written, so one more completes "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      // The loop's own ++i makes up the rest: a run of 5 from index 2 goes to 6 here and continues
      // at 7.
      i += longest - 1;
      continue;
    }
    const uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Skips leading zeros but writes the last digit regardless, so 0x0db8 gives "db8" and 0
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(HEX[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets are looked at before is_opaque, so an IPv6 address is read the same way for both
  // kinds of host.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::nullopt;  // callers refuse an empty special host first
  // Percent-decoding can produce ill-formed UTF-8 again; it becomes U+FFFD, which IDNA refuses.
  auto ascii = domain_to_ascii(kavro::lossy_utf8(percent_decode(input)));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace weburl
