// The shared sign-in record: its validation, its JSON text and the millisecond clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/secret.h"

namespace kavro::signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  SecretText refresh_token;
  std::int64_t updated_at = 0;

  bool operator==(const SharedRecord&) const = default;
};

// The credential-store identifiers every sign-in context uses: the package's service
// and the account "shared".
struct VaultIds {
  std::string service;
  std::string account;
};
VaultIds vault_ids();

// Wall-clock milliseconds since the Unix epoch, cut (not rounded); 0 before 1970.
std::int64_t now_ms();

// True when every byte is an ASCII letter, digit or one of + - . / = _ ~ (empty: true).
bool token_charset_ok(std::string_view text);
bool user_id_ok(std::string_view user_id);
bool refresh_token_ok(std::string_view refresh_token);

// A record stamped now, or nothing when the user id or the token is invalid.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token);

// Compact JSON, members in the order v, user_id, refresh_token, updated_at.
SecretText shared_record_json(const SharedRecord& record);

// The lenient reader of stored texts: nothing on any parse or validation failure.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace kavro::signin
