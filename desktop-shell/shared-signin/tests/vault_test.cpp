// Runs against a real Secret Service (see tools/with-keyring.sh).
#include "shared_signin/vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include "testing/signin.h"

namespace kavro::signin {
namespace {

// A service of this test alone, so that tests sharing one keyring do not meet.
std::string test_service() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("io.kavro.test.") + info->name() + "." + std::to_string(getpid());
}

const std::string kAccount = "shared";
const std::string kToken = "abcdefghijklmnop";

TEST(SecretServiceVault, PutReadDelete) {
  const std::string service = test_service();
  auto none = read_shared_record(service, kAccount);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  SharedRecord record{1, "user-1", kToken, 1'700'000'000'123};
  ASSERT_TRUE(vault_put(service, kAccount, shared_record_json(record)).ok());
  auto read = read_shared_record(service, kAccount);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value(), record);
  // Another account under the same service is another entry.
  EXPECT_FALSE(read_shared_record(service, "other")->has_value());

  SharedRecord newer{1, "user-2", kToken + "x", 5};
  ASSERT_TRUE(vault_put(service, kAccount, shared_record_json(newer)).ok());  // replaces
  EXPECT_EQ(read_shared_record(service, kAccount)->value(), newer);

  EXPECT_TRUE(vault_delete(service, kAccount).ok());
  EXPECT_FALSE(read_shared_record(service, kAccount)->has_value());
  EXPECT_TRUE(vault_delete(service, kAccount).ok());  // deleting twice
}

TEST(SecretServiceVault, UnusableTextsReadAsNone) {
  const std::string service = test_service();
  for (std::string text : {std::string(), std::string("not json"),
                           R"({"v":2,"user_id":"u","refresh_token":")" + kToken + R"("})",
                           R"({"v":1,"user_id":"u","refresh_token":")" + kToken + R"("} x)"}) {
    ASSERT_TRUE(vault_put(service, kAccount, text).ok());
    auto read = read_shared_record(service, kAccount);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_FALSE(read->has_value()) << text;
  }
  EXPECT_TRUE(vault_delete(service, kAccount).ok());
}

TEST(SecretServiceVault, SecretThatIsNotUtf8IsAnError) {
  const std::string service = test_service();
  // Written past the library, as another program might.
  static const SecretSchema schema = {"io.kavro.desktop.SharedSignin", SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SecretValue* value = secret_value_new("{\"v\":\xff}", 7, "application/octet-stream");
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "bad", value,
                                                nullptr, nullptr, "service", service.c_str(),
                                                "account", kAccount.c_str(), nullptr));
  secret_value_unref(value);
  auto read = read_shared_record(service, kAccount);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
  EXPECT_TRUE(vault_delete(service, kAccount).ok());
}

TEST(SecretServiceVault, LimitOfTheUtf16Form) {
  const std::string service = test_service();
  // 53 + 13 digits + 20 + 1194 = 1280 characters: fits exactly.
  SharedRecord fits{1, std::string(20, 'u'), std::string(1194, 't'), 1'700'000'000'000};
  std::string text = shared_record_json(fits).str();
  ASSERT_EQ(text.size(), 1280u);
  ASSERT_TRUE(vault_put(service, kAccount, text).ok());

  SharedRecord too_long = fits;
  too_long.refresh_token = std::string(1200, 't');
  auto put = vault_put(service, kAccount, shared_record_json(too_long));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_shared_record(service, kAccount)->value(), fits);  // the old entry stays
  EXPECT_TRUE(vault_delete(service, kAccount).ok());

  // Counted in UTF-16 units, not bytes: 1279 two-byte characters fit, 640 emoji fill it.
  EXPECT_EQ(utf16_units(std::string(1280 / 2 * 4, 'a')), 2560u);
  const std::pair<std::string, std::size_t> units[] = {
      {"", 0}, {"abc", 3}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 2}, {"\xff", 1},
  };
  for (const auto& [sample, count] : units) EXPECT_EQ(utf16_units(sample), count) << sample;
}

// Without a session bus the store cannot be reached; run in a child process, since
// libsecret keeps its connection for the life of a process.
TEST(SecretServiceVault, NoBusIsNoStorageAccess) {
  if (std::getenv("KAVRO_VAULT_NO_BUS_CHILD")) {
    auto read = read_shared_record("io.kavro.test.nobus", kAccount);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind("Couldn't access platform secure storage: ", 0), 0u)
        << read.error();
    EXPECT_FALSE(vault_put("io.kavro.test.nobus", kAccount, "{}").ok());
    EXPECT_FALSE(vault_delete("io.kavro.test.nobus", kAccount).ok());
    return;
  }
  testing::TempDir tmp;
  auto child = testing::run_process(
      {"/proc/self/exe", "--gtest_filter=SecretServiceVault.NoBusIsNoStorageAccess"},
      {{"KAVRO_VAULT_NO_BUS_CHILD", "1"},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
       {"DISPLAY", ""}});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
}

}  // namespace
}  // namespace kavro::signin
