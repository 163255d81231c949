// JSON texts that the grammar allows but the JSON reader refuses, made readable so that a
// member holding such a value is skipped like any other. Each gives nothing when the text
// has none; a copy is a secret, since the texts hold tokens.
#pragma once

#include <optional>
#include <string_view>

#include "shared_signin/secret.h"

namespace kavro::signin {

// An escape of one half of a surrogate pair that pairs with nothing (\ud800) becomes
// `escape`, six characters as well: \ufffd, or \u0000 where the caller then refuses any
// text it takes that holds a NUL.
std::optional<SecretText> lone_surrogates_replaced(std::string_view text, std::string_view escape);

// A number beyond a double's range (1e400, or 400 digits) becomes 0.0, so that a member
// holding one is skipped; where a number is read, 0.0 is no integer of any range taken.
std::optional<SecretText> huge_numbers_replaced(std::string_view text);

}  // namespace kavro::signin
