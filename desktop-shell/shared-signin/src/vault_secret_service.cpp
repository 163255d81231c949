// The Secret Service back end (gnome-keyring, KWallet...) through libsecret.
#include <libsecret/secret.h>

#include "shared_signin/vault.h"

namespace kavro::signin {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "io.kavro.desktop.SharedSignin",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// A bus that is missing or a service nobody provides or a locked collection means
// the store cannot be reached at all; anything else is a failure of the store.
std::string error_text(GError* error) {
  bool no_access = error->domain == G_IO_ERROR ||
                   (error->domain == G_DBUS_ERROR &&
                    (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                     error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                     error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) ||
                   (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  std::string text(no_access ? NO_ACCESS_PREFIX : PLATFORM_FAILURE_PREFIX);
  text += error->message ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

class SecretServiceVault final : public Vault {
 public:
  Result<std::optional<SecretText>> read(const std::string& service,
                                         const std::string& account) const override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
        nullptr);
    if (error) return fail(error_text(error));
    if (!value) return std::optional<SecretText>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretText text(std::string_view(bytes, length));
    secret_value_unref(value);  // libsecret wipes its own copy
    if (!valid_utf8(text)) return fail(std::string(BAD_ENCODING_TEXT));
    return std::optional<SecretText>(std::move(text));
  }

  Status<> write(const std::string& service, const std::string& account,
                 const std::string& text) const override {
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()),
                                          "text/plain");
    std::string label = "Kavro shared sign-in (" + service + ")";
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return fail(error_text(error));
    if (!stored) return fail(std::string(PLATFORM_FAILURE_PREFIX) + "not stored");
    return ok();
  }

  Status<> remove(const std::string& service, const std::string& account) const override {
    GError* error = nullptr;
    // False with no error means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return fail(error_text(error));
    return ok();
  }
};

}  // namespace

const Vault& system_vault() {
  static const SecretServiceVault vault;
  return vault;
}

}  // namespace kavro::signin
