// The Secret Service back end (gnome-keyring, KWallet...) through libsecret.
//
// The entry is the one the widespread keyring libraries make: the attributes "service"
// and "username" under the generic schema. It is found by those two attributes whatever
// schema an entry carries, so that every package of the maker sees the same entry.
#include <libsecret/secret.h>

#include <string>
#include <thread>
#include <vector>

#include "shared_signin/vault.h"

namespace kavro::signin {
namespace {

// A schema of one or two string attributes; libsecret's reserved fields stay zero.
SecretSchema string_schema(const char* name, SecretSchemaFlags flags, const char* first,
                           const char* second = nullptr) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = flags;
  schema.attributes[0] = {first, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {second, SECRET_SCHEMA_ATTRIBUTE_STRING};  // none: the list ends there
  return schema;
}

const SecretSchema* schema() {
  static const SecretSchema definition =
      string_schema("org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service", "username");
  return &definition;
}

// The form earlier builds of the shell stored: read while it is there, replaced by the
// shared form at the next write, removed with it.
const SecretSchema* earlier_schema() {
  static const SecretSchema definition =
      string_schema("io.kavro.desktop.SharedSignin", SECRET_SCHEMA_NONE, "service", "account");
  return &definition;
}

// A bus that is missing or a service nobody provides or a locked collection means
// the store cannot be reached at all; anything else is a failure of the store.
std::string error_text(GError* error) {
  bool no_access = error->domain == G_IO_ERROR ||
                   (error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                                      error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                                                      error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)) ||
                   (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  std::string text(no_access ? NO_ACCESS_PREFIX : PLATFORM_FAILURE_PREFIX);
  text += error->message ? error->message : "unknown error";
  g_error_free(error);
  return text;
}

// An entry that stays locked after the unlock was asked for (the prompt failed or was
// dismissed) is unreadable, never absent.
std::string locked_text() { return std::string(NO_ACCESS_PREFIX) + "the collection is locked"; }

// Every entry of the service, whatever its schema: one search finds both forms.
const SecretSchema* service_schema() {
  static const SecretSchema definition =
      string_schema("org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service");
  return &definition;
}

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The shared entries and those of the earlier form; `all` owns them.
struct Entries {
  ItemList all;
  std::vector<SecretItem*> shared, earlier;
};

bool attribute_is(GHashTable* attributes, const char* name, const std::string& value) {
  const auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  return found && value == found;
}

// One search of the service's entries (each unlocked where the service lets us), sorted
// into the two forms by their attributes; an entry of either form left locked is an error.
Status<> find_entries(const std::string& service, const std::string& account, bool load_secrets,
                      Entries& found) {
  GHashTable* attributes = secret_attributes_build(service_schema(), "service", service.c_str(), nullptr);
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* error = nullptr;
  found.all.items = secret_service_search_sync(nullptr, service_schema(), attributes, flags, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return fail(error_text(error));
  for (GList* at = found.all.items; at; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    GHashTable* held = secret_item_get_attributes(item);
    std::vector<SecretItem*>* form = nullptr;
    if (attribute_is(held, "username", account)) {
      form = &found.shared;
    } else if (attribute_is(held, "xdg:schema", earlier_schema()->name) &&
               attribute_is(held, "account", account)) {
      form = &found.earlier;
    }
    g_hash_table_unref(held);
    if (!form) continue;
    if (secret_item_get_locked(item)) return fail(locked_text());
    form->push_back(item);
  }
  return ok();
}

Status<> remove_items(const std::vector<SecretItem*>& items, std::size_t from = 0) {
  for (std::size_t i = from; i < items.size(); ++i) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(items[i], nullptr, &error)) {
      if (error) return fail(error_text(error));
      return fail(std::string(PLATFORM_FAILURE_PREFIX) + "not deleted");
    }
  }
  return ok();
}

class SecretServiceVault final : public Vault {
 public:
  Result<std::optional<SecretText>> read(const std::string& service,
                                         const std::string& account) const override {
    Entries found;
    if (auto searched = find_entries(service, account, true, found); !searched) {
      return fail(std::move(searched.error()));
    }
    // Two packages may each have made one: the newest is the entry.
    SecretItem* newest = nullptr;
    for (const auto* form : {&found.shared, &found.earlier}) {
      for (SecretItem* item : *form) {
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
      }
    }
    if (!newest) return std::optional<SecretText>();
    SecretValue* value = secret_item_get_secret(newest);
    if (!value) return fail(std::string(PLATFORM_FAILURE_PREFIX) + "the secret was not loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretText text(std::string_view(bytes, length));
    secret_value_unref(value);  // libsecret wipes its own copy
    if (!valid_utf8(text)) return fail(std::string(BAD_ENCODING_TEXT));
    return std::optional<SecretText>(std::move(text));
  }

  // A shared entry that is there, whoever made it, gets the new secret in place, so that
  // its maker still finds it; any second one goes. Else a new entry is made.
  Status<> write(const std::string& service, const std::string& account,
                 const std::string& text) const override {
    Entries found;
    if (auto searched = find_entries(service, account, false, found); !searched) return searched;
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    GError* error = nullptr;
    gboolean stored = FALSE;
    const bool kept = !found.shared.empty();
    if (kept) {
      stored = secret_item_set_secret_sync(found.shared.front(), value, nullptr, &error);
    } else {
      std::string label = "Kavro shared sign-in (" + service + ")";
      stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                 nullptr, &error, "service", service.c_str(), "username",
                                                 account.c_str(), nullptr);
    }
    secret_value_unref(value);
    if (error) return fail(error_text(error));
    if (!stored) return fail(std::string(PLATFORM_FAILURE_PREFIX) + "not stored");
    if (auto removed = remove_items(found.shared, kept ? 1 : 0); !removed) return removed;
    return remove_items(found.earlier);
  }

  Status<> remove(const std::string& service, const std::string& account) const override {
    Entries found;
    if (auto searched = find_entries(service, account, false, found); !searched) return searched;
    if (auto removed = remove_items(found.shared); !removed) return removed;
    return remove_items(found.earlier);
  }
};

}  // namespace

const Vault& system_vault() {
  static const SecretServiceVault vault;
  return vault;
}

std::thread warm_up_system_vault() {
  // libsecret keeps the service it makes (the bus connection, the service's properties
  // and a transfer session) for every later call, whichever thread makes it.
  return std::thread([] {
    if (SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr))
      g_object_unref(service);
  });
}

}  // namespace kavro::signin
