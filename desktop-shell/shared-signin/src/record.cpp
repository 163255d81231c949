#include "shared_signin/record.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "json_text.h"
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

}  // namespace

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  if (!json_framing_ok(text)) return std::nullopt;
  const std::optional<SecretText> replaced = lone_surrogates_replaced(text, "\\ufffd");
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
