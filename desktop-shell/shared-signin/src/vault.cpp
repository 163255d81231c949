#include "shared_signin/vault.h"

namespace kavro::signin {

std::string limit_text(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

std::string too_long_text() { return limit_text("password encoded as UTF-16", SECRET_LIMIT_BYTES); }

Result<std::optional<SharedRecord>> read_shared_record(const Vault& vault, const std::string& service,
                                                       const std::string& account) {
  auto text = vault.read(service, account);
  if (!text) return fail(std::move(text.error()));
  if (!text->has_value()) return std::optional<SharedRecord>();
  return parse_shared_record(**text);
}

Result<std::optional<SharedRecord>> read_shared_record(const std::string& service,
                                                       const std::string& account) {
  return read_shared_record(system_vault(), service, account);
}

Status<> vault_put(const Vault& vault, const std::string& service, const std::string& account,
                   const SecretText& text) {
  if (utf16_units(text) * 2 > SECRET_LIMIT_BYTES) return fail(too_long_text());
  return vault.write(service, account, text.str());
}

Status<> vault_put(const std::string& service, const std::string& account, const SecretText& text) {
  return vault_put(system_vault(), service, account, text);
}

Status<> vault_delete(const Vault& vault, const std::string& service, const std::string& account) {
  return vault.remove(service, account);
}

Status<> vault_delete(const std::string& service, const std::string& account) {
  return vault_delete(system_vault(), service, account);
}

}  // namespace kavro::signin
