/*
 * Two passes over raw JSON text that swap out tokens the parser would refuse. Each walks the text
 * once, tracking quotes to know whether it stands inside a string, and copies the text only when
 * the first replacement is due, so an empty result tells the caller to keep using its own text.
 * Malformed JSON is not reported here but left for the parser.
 */
#include "json_text.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kavro::signin {
namespace {

// Gives -1 when fewer than four characters remain or one is no hex digit; d83d gives 0xD83D.
int hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

std::optional<SecretText> lone_surrogates_replaced(std::string_view text, std::string_view escape) {
  std::optional<std::string> copy;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || c != '\\') continue;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      ++i;  // a one-letter escape; the reader judges it
      continue;
    }
    const int unit = hex_unit(text, i + 2);
    // Only the backslash is passed here, so a quote among the next four characters still closes
    // the string.
    if (unit < 0) continue;
    // The four digits were there, so i + 6 is at most text.size() and substr cannot throw.
    if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(i + 6, 2) == "\\u") {
      const int next = hex_unit(text, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!copy) copy.emplace(text);
      // Positions in the copy match those in the text only while the escape is as long as the six
      // characters it replaces.
      copy->replace(i, 6, escape);
    }
    i += 5;
  }
  if (!copy) return std::nullopt;
  return SecretText(std::move(*copy));
}

namespace {

// The length of the JSON number token at `at` (RFC 8259 grammar), or 0 when none starts there.
std::size_t number_length(std::string_view text, std::size_t at) {
  auto digits = [&](std::size_t i) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  // A leading zero ends the integer part: 017 gives length 1, which the caller then leaves alone
  // as no whole token.
  i = text[i] == '0' ? i + 1 : digits(i);
  if (i < text.size() && text[i] == '.') {
    const std::size_t after = digits(i + 1);
    if (after == i + 1) return 0;
    i = after;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t after = digits(j);
    if (after == j) return 0;
    i = after;
  }
  return i - at;
}

}  // namespace

std::optional<SecretText> huge_numbers_replaced(std::string_view text) {
  std::optional<std::string> copy;
  std::size_t shift = 0;  // how much shorter the copy is than `text` so far
  bool in_string = false;
  auto number_char = [&](std::size_t at) {
    return at < text.size() && std::string_view("0123456789+-.eE").find(text[at]) != std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    const std::size_t length = number_length(text, i);
    if (length == 0) continue;
    // Only a whole token: "17-1e999" is no number, and must not become one.
    const bool whole = (i == 0 || !number_char(i - 1)) && !number_char(i + length);
    const std::string number(text.substr(i, length));
    // strtod gives infinity for an overflow of either sign; a number too small, such as 1e-999,
    // stays as it is.
    if (whole && std::isinf(std::strtod(number.c_str(), nullptr))) {
      if (!copy) copy.emplace(text);
      // In [1e400,1e999] the first token shrinks from 5 characters to 3, so the second, at 7 in
      // the text, is replaced at 5 in the copy.
      copy->replace(i - shift, length, "0.0");
      shift += length - 3;
    }
    i += length - 1;
  }
  if (!copy) return std::nullopt;
  return SecretText(std::move(*copy));
}

}  // namespace kavro::signin
