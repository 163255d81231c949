#include "shared_signin/record.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "shared_signin/settings.h"
#include "shared_signin/text.h"

namespace kavro::signin {

VaultIds vault_ids() { return {signin_settings().vault_service, "shared"}; }

static bool ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool token_charset_ok(std::string_view text) {
  for (char c : text) {
    if (ascii_alnum(c)) continue;
    switch (c) {
      case '+':
      case '-':
      case '.':
      case '/':
      case '=':
      case '_':
      case '~': continue;
      default: return false;
    }
  }
  return true;
}

bool user_id_ok(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (char c : user_id) {
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool refresh_token_ok(std::string_view refresh_token) {
  return refresh_token.size() >= 16 && refresh_token.size() <= 4096 && token_charset_ok(refresh_token);
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

SecretText shared_record_json(const SharedRecord& record) {
  // Written by hand: the member order is fixed and differs from a sorted object.
  auto quoted = [](std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return SecretText("{\"v\":" + std::to_string(record.v) + ",\"user_id\":" + quoted(record.user_id) +
                    ",\"refresh_token\":" + quoted(record.refresh_token) +
                    ",\"updated_at\":" + std::to_string(record.updated_at) + "}");
}

namespace {

// Event reader for the stored text: a general JSON reader would keep the last of two
// duplicated members and would take 1.0 for an integer, which the shared format forbids.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Extra: an array element after the fourth, which no field takes.
  enum Field { V, UserId, RefreshToken, UpdatedAt, Unknown, Extra };

  bool failed = false;
  bool seen[4] = {};
  std::int64_t v = 0;
  std::string user_id;
  SecretText refresh_token;
  std::int64_t updated_at = 0;

  bool null() override { return scalar_wrong_type(); }
  bool boolean(bool) override { return scalar_wrong_type(); }
  bool number_float(number_float_t, const string_t&) override { return scalar_wrong_type(); }
  bool binary(binary_t&) override { return scalar_wrong_type(); }

  bool number_integer(number_integer_t value) override { return integer(value, value >= 0); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar_wrong_type();
    }
    return integer(static_cast<std::int64_t>(value), true);
  }

  bool string(string_t& value) override {
    if (depth_ > 1) return true;
    Field field = current();
    if (field == Unknown) return true;
    if (field == UserId) {
      user_id = value;
    } else if (field == RefreshToken) {
      refresh_token = SecretText(std::move(value));
    } else {
      return fail();
    }
    return true;
  }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ > 1) return true;
    static const char* const names[] = {"v", "user_id", "refresh_token", "updated_at"};
    member_ = Unknown;
    for (int i = 0; i < 4; ++i) {
      if (name == names[i]) member_ = static_cast<Field>(i);
    }
    if (member_ != Unknown) {
      if (seen[member_]) return fail();
      seen[member_] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

  bool complete() const {
    if (failed || !seen[V] || !seen[UserId] || !seen[RefreshToken]) return false;
    return !top_is_array_ || elements_ == 3 || elements_ == 4;
  }

 private:
  int depth_ = 0;
  bool top_is_array_ = false;
  Field member_ = Unknown;
  int elements_ = 0;

  bool fail() {
    failed = true;
    return false;
  }

  // The field the next value at the top level fills, counting array elements.
  Field current() {
    if (!top_is_array_) return member_;
    if (elements_ >= 4) return Extra;
    Field field = static_cast<Field>(elements_++);
    seen[field] = true;
    return field;
  }

  bool integer(std::int64_t value, bool non_negative) {
    if (depth_ == 0) return fail();
    if (depth_ > 1) return true;
    Field field = current();
    if (field == Unknown) return true;
    if (field == V) {
      if (!non_negative || value > 255) return fail();
      v = value;
    } else if (field == UpdatedAt) {
      updated_at = value;
    } else {
      return fail();
    }
    return true;
  }

  bool scalar_wrong_type() {
    if (depth_ == 0) return fail();
    if (depth_ > 1) return true;
    return current() == Unknown ? true : fail();
  }

  bool open(bool array) {
    if (depth_ == 0) {
      top_is_array_ = array;
    } else if (depth_ == 1 && current() != Unknown) {
      return fail();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }
};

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

// The JSON grammar allows a "\ud800" escape that pairs with nothing, but the JSON reader
// refuses it. Each such escape becomes "\ufffd", as long, so that a member holding one
// is skipped like any other; in user_id or refresh_token it fails validation either way.
// Gives nothing when the text has none.
std::optional<SecretText> lone_surrogates_replaced(std::string_view text) {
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
    if (unit < 0) continue;
    if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(i + 6, 2) == "\\u") {
      const int next = hex_unit(text, i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!copy) copy.emplace(text);
      copy->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  if (!copy) return std::nullopt;
  return SecretText(std::move(*copy));
}

// The length of the JSON number token at `at` (RFC 8259 grammar), or 0 when none starts there.
std::size_t number_length(std::string_view text, std::size_t at) {
  auto digits = [&](std::size_t i) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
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

// The JSON grammar has no limit on a number's size, but the JSON reader refuses one beyond
// the range of a double (1e400, or 400 digits). Each such number becomes 0.0, so that a
// member holding one is skipped; in v or updated_at it is no integer of their range either
// way. Gives nothing when the text has none.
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
    if (whole && std::isinf(std::strtod(number.c_str(), nullptr))) {
      if (!copy) copy.emplace(text);
      copy->replace(i - shift, length, "0.0");
      shift += length - 3;
    }
    i += length - 1;
  }
  if (!copy) return std::nullopt;
  return SecretText(std::move(*copy));
}

}  // namespace

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  if (!json_framing_ok(text)) return std::nullopt;
  const std::optional<SecretText> replaced = lone_surrogates_replaced(text);
  if (replaced) text = replaced->view();
  const std::optional<SecretText> numbers = huge_numbers_replaced(text);
  if (numbers) text = numbers->view();
  RecordReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  if (reader.v != 1 || !user_id_ok(reader.user_id) || !refresh_token_ok(reader.refresh_token)) {
    return std::nullopt;
  }
  return SharedRecord{1, std::move(reader.user_id), std::move(reader.refresh_token), reader.updated_at};
}

}  // namespace kavro::signin
