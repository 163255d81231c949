// The credential store that holds the shared record's text under a service and account.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "shared_signin/record.h"
#include "shared_signin/secret.h"
#include "shared_signin/text.h"

namespace kavro::signin {

// One per-user secret store. Error results are the store's error texts; callers turn
// them into their own outcome labels and never show them.
class Vault {
 public:
  virtual ~Vault() = default;
  // The stored text, or none when there is no entry.
  virtual Result<std::optional<SecretText>> read(const std::string& service,
                                                 const std::string& account) const = 0;
  // Creates the entry or replaces it whole.
  virtual Status<> write(const std::string& service, const std::string& account,
                         const std::string& text) const = 0;
  // Success also when there was no entry.
  virtual Status<> remove(const std::string& service, const std::string& account) const = 0;
};

// The platform's store: the Secret Service on Linux, Credential Manager on Windows.
const Vault& system_vault();

// Opens the way to the platform's store ahead of its first use, on a thread of its own
// (not joinable when there is nothing to open). Nothing is read and nothing is asked of
// the user; a failure is left for the first call to meet.
std::thread warm_up_system_vault();

// Error texts of the store kinds.
inline constexpr std::string_view NO_ENTRY_TEXT = "No matching entry found in secure storage";
inline constexpr std::string_view NO_ACCESS_PREFIX = "Couldn't access platform secure storage: ";
inline constexpr std::string_view PLATFORM_FAILURE_PREFIX = "Platform secure storage failure: ";
inline constexpr std::string_view BAD_ENCODING_TEXT = "Data is not UTF-8 encoded";
inline constexpr std::size_t SECRET_LIMIT_BYTES = 2560;  // of the text's UTF-16 form
// "Attribute '<attribute>' is longer than platform limit of <limit> chars"
std::string limit_text(std::string_view attribute, std::size_t limit);
std::string too_long_text();  // the secret's own limit

// Error text, none (no usable record), or the record.
Result<std::optional<SharedRecord>> read_shared_record(const Vault& vault, const std::string& service,
                                                       const std::string& account);
Result<std::optional<SharedRecord>> read_shared_record(const std::string& service,
                                                       const std::string& account);

// Checks the platform limit before the store is called.
Status<> vault_put(const Vault& vault, const std::string& service, const std::string& account,
                   const SecretText& text);
Status<> vault_put(const std::string& service, const std::string& account, const SecretText& text);

Status<> vault_delete(const Vault& vault, const std::string& service, const std::string& account);
Status<> vault_delete(const std::string& service, const std::string& account);

}  // namespace kavro::signin
