// Runs against a real Secret Service (see tools/with-keyring.sh).
#include "shared_signin/vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "testing/signin.h"

namespace kavro::signin {
namespace {

// A service of this test alone, so that tests sharing one keyring do not meet.
std::string test_service() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("io.kavro.test.") + info->name() + "." + std::to_string(getpid());
}

const std::string ACCOUNT = "shared";
const std::string TOKEN = "abcdefghijklmnop";

TEST(SecretServiceVault, PutReadDelete) {
  const std::string service = test_service();
  auto none = read_shared_record(service, ACCOUNT);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  SharedRecord record{1, "user-1", TOKEN, 1'700'000'000'123};
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(record).str()).ok());
  auto read = read_shared_record(service, ACCOUNT);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value(), record);
  // Another account under the same service is another entry.
  EXPECT_FALSE(read_shared_record(service, "other")->has_value());

  SharedRecord newer{1, "user-2", TOKEN + "x", 5};
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(newer).str()).ok());  // replaces
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), newer);

  EXPECT_TRUE(vault_delete(service, ACCOUNT).ok());
  EXPECT_FALSE(read_shared_record(service, ACCOUNT)->has_value());
  EXPECT_TRUE(vault_delete(service, ACCOUNT).ok());  // deleting twice
}

TEST(SecretServiceVault, UnusableTextsReadAsNone) {
  const std::string service = test_service();
  const std::string valid = R"({"v":1,"user_id":"u","refresh_token":")" + TOKEN + R"("})";
  for (std::string text :
       {std::string(), std::string("not json"), R"({"v":2,"user_id":"u","refresh_token":")" + TOKEN + R"("})",
        valid + " x", valid + std::string("\0junk", 5), "\xEF\xBB\xBF" + valid}) {
    ASSERT_TRUE(vault_put(service, ACCOUNT, text).ok());
    auto read = read_shared_record(service, ACCOUNT);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_FALSE(read->has_value()) << text;
  }
  EXPECT_TRUE(vault_delete(service, ACCOUNT).ok());
}

TEST(SecretServiceVault, SecretThatIsNotUtf8IsAnError) {
  const std::string service = test_service();
  // Written past the library, as another program might.
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  SecretValue* value = secret_value_new("{\"v\":\xff}", 7, "application/octet-stream");
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "bad", value, nullptr,
                                                nullptr, "service", service.c_str(), "username",
                                                ACCOUNT.c_str(), nullptr));
  secret_value_unref(value);
  auto read = read_shared_record(service, ACCOUNT);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
  EXPECT_TRUE(vault_delete(service, ACCOUNT).ok());
}

TEST(SecretServiceVault, LimitOfTheUtf16Form) {
  const std::string service = test_service();
  // 53 + 13 digits + 20 + 1194 = 1280 characters: fits exactly.
  SharedRecord fits{1, std::string(20, 'u'), std::string(1194, 't'), 1'700'000'000'000};
  std::string text = shared_record_json(fits).str();
  ASSERT_EQ(text.size(), 1280u);
  ASSERT_TRUE(vault_put(service, ACCOUNT, text).ok());

  SharedRecord too_long = fits;
  too_long.refresh_token = std::string(1200, 't');
  auto put = vault_put(service, ACCOUNT, shared_record_json(too_long).str());
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), fits);  // the old entry stays
  EXPECT_TRUE(vault_delete(service, ACCOUNT).ok());

  // Counted in UTF-16 units, not bytes: 1279 two-byte characters fit, 640 emoji fill it.
  EXPECT_EQ(utf16_units(std::string(1280 / 2 * 4, 'a')), 2560u);
  const std::pair<std::string, std::size_t> units[] = {
      {"", 0}, {"abc", 3}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 2}, {"\xff", 1},
  };
  for (const auto& [sample, count] : units) EXPECT_EQ(utf16_units(sample), count) << sample;
}

testing::ProcessResult secret_tool(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "/usr/bin/secret-tool");
  if (input.empty()) return testing::run_process(args);
  testing::TempDir tmp;
  std::ofstream(tmp / "input") << input;
  args.insert(args.begin(), {"/bin/sh", "-c", "\"$0\" \"$@\" < \"$KAVRO_INPUT\""});
  return testing::run_process(args, {{"KAVRO_INPUT", (tmp / "input").string()}});
}

// The entry other packages make with the widespread keyring libraries (service and
// username, with the generic schema or none): ours is theirs, both ways.
TEST(SecretServiceVault, EntryIsSharedWithOtherKeyringClients) {
  const std::string service = test_service();
  const SharedRecord theirs{1, "user-1", TOKEN, 11};
  ASSERT_EQ(secret_tool({"store", "--label=other package", "service", service, "username", "shared"},
                        shared_record_json(theirs).str())
                .exit_code,
            0);
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), theirs);

  const SharedRecord ours{1, "user-2", TOKEN, 22};
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(ours).str()).ok());
  auto looked_up = secret_tool({"lookup", "service", service, "username", "shared"});
  EXPECT_EQ(looked_up.out, shared_record_json(ours).str());
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), ours);  // the newest one

  ASSERT_TRUE(vault_delete(service, ACCOUNT).ok());  // every entry with the two attributes
  EXPECT_NE(secret_tool({"lookup", "service", service, "username", "shared"}).exit_code, 0);

  // Found whatever schema the entry carries, and removed by secret-tool too.
  ASSERT_EQ(secret_tool({"store", "--label=x", "xdg:schema", "org.example.Other", "service", service,
                         "username", "shared"},
                        shared_record_json(theirs).str())
                .exit_code,
            0);
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), theirs);
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(ours).str()).ok());
  ASSERT_EQ(secret_tool({"clear", "service", service, "username", "shared"}).exit_code, 0);
  EXPECT_FALSE(read_shared_record(service, ACCOUNT)->has_value());
}

// Earlier builds stored the entry under a schema of their own with an "account"
// attribute: it is still read, the next write puts the shared form in its place, and a
// delete removes it too.
TEST(SecretServiceVault, EarlierFormIsReadThenReplaced) {
  const std::string service = test_service();
  const std::vector<std::string> earlier = {
      "xdg:schema", "io.kavro.desktop.SharedSignin", "service", service, "account", "shared"};
  auto store_earlier = [&](const SharedRecord& record) {
    std::vector<std::string> args = {"store", "--label=earlier"};
    args.insert(args.end(), earlier.begin(), earlier.end());
    ASSERT_EQ(secret_tool(args, shared_record_json(record).str()).exit_code, 0);
  };
  auto earlier_exists = [&] {
    std::vector<std::string> args = {"lookup"};
    args.insert(args.end(), earlier.begin(), earlier.end());
    return secret_tool(args).exit_code == 0;
  };
  const SharedRecord old_record{1, "user-1", TOKEN, 1}, new_record{1, "user-2", TOKEN, 2};
  store_earlier(old_record);
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), old_record);
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(new_record).str()).ok());
  EXPECT_FALSE(earlier_exists());
  EXPECT_EQ(secret_tool({"lookup", "service", service, "username", "shared"}).out,
            shared_record_json(new_record).str());

  store_earlier(old_record);
  ASSERT_TRUE(vault_delete(service, ACCOUNT).ok());
  EXPECT_FALSE(earlier_exists());
  EXPECT_FALSE(read_shared_record(service, ACCOUNT)->has_value());
}

// The service's entries are found in one search and sorted by their attributes: one of
// another user name, another account, or an "account" outside the earlier schema is
// someone else's, never read, replaced or removed.
TEST(SecretServiceVault, OtherEntriesOfTheServiceAreLeftAlone) {
  const std::string service = test_service();
  const std::vector<std::vector<std::string>> others = {
      {"service", service, "username", "other"},
      {"xdg:schema", "io.kavro.desktop.SharedSignin", "service", service, "account", "other"},
      {"xdg:schema", "org.example.Other", "service", service, "account", "shared"},
  };
  const SharedRecord theirs{1, "user-9", TOKEN, 9};
  for (const auto& attributes : others) {
    std::vector<std::string> args = {"store", "--label=someone else"};
    args.insert(args.end(), attributes.begin(), attributes.end());
    ASSERT_EQ(secret_tool(args, shared_record_json(theirs).str()).exit_code, 0);
  }
  auto none = read_shared_record(service, ACCOUNT);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  const SharedRecord ours{1, "user-1", TOKEN, 1};
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(ours).str()).ok());
  EXPECT_EQ(read_shared_record(service, ACCOUNT)->value(), ours);
  ASSERT_TRUE(vault_delete(service, ACCOUNT).ok());
  for (const auto& attributes : others) {
    std::vector<std::string> args = {"lookup"};
    args.insert(args.end(), attributes.begin(), attributes.end());
    EXPECT_EQ(secret_tool(args).out, shared_record_json(theirs).str()) << attributes.back();
    args[0] = "clear";
    EXPECT_EQ(secret_tool(args).exit_code, 0);
  }
}

// A locked collection whose unlock prompt fails (no prompter on the bus) is unreadable,
// never empty: read, write and delete all give the store's error.
TEST(SecretServiceVault, LockedCollectionIsAnError) {
  if (!testing::runs_in_private_keyring()) return;
  const std::string service = test_service();
  const SharedRecord record{1, "user-1", TOKEN, 1};
  ASSERT_TRUE(vault_put(service, ACCOUNT, shared_record_json(record).str()).ok());
  ASSERT_TRUE(testing::lock_login_collection());
  auto read = read_shared_record(service, ACCOUNT);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().rfind("Couldn't access platform secure storage: ", 0), 0u) << read.error();
  EXPECT_FALSE(vault_delete(service, ACCOUNT).ok());
  EXPECT_FALSE(vault_put(service, ACCOUNT, shared_record_json(record).str()).ok());
}

// The warm-up a desktop run starts before its window and joins before the first read, in
// a fresh process (libsecret keeps what it opens): the service the warm-up's thread
// opened serves this thread's calls as one of its own would.
TEST(SecretServiceVault, ReadsAfterTheWarmUpUseWhatItOpened) {
  if (!testing::runs_in_private_keyring()) return;
  const std::string service = test_service();
  const SharedRecord record{1, "user-1", TOKEN, 1};
  ASSERT_EQ(secret_tool({"store", "--label=x", "service", service, "username", "shared"},
                        shared_record_json(record).str())
                .exit_code,
            0);
  std::thread warm_up = warm_up_system_vault();
  warm_up.join();
  auto read = read_shared_record(service, ACCOUNT);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value(), record);
  ASSERT_TRUE(vault_delete(service, ACCOUNT).ok());
  EXPECT_FALSE(read_shared_record(service, ACCOUNT)->has_value());
}

// Without a session bus the store cannot be reached; run in a child process, since
// libsecret keeps its connection for the life of a process.
TEST(SecretServiceVault, NoBusIsNoStorageAccess) {
  if (std::getenv("KAVRO_VAULT_NO_BUS_CHILD")) {
    auto read = read_shared_record("io.kavro.test.nobus", ACCOUNT);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind("Couldn't access platform secure storage: ", 0), 0u) << read.error();
    EXPECT_FALSE(vault_put("io.kavro.test.nobus", ACCOUNT, "{}").ok());
    EXPECT_FALSE(vault_delete("io.kavro.test.nobus", ACCOUNT).ok());
    return;
  }
  testing::TempDir tmp;
  auto child =
      testing::run_process({"/proc/self/exe", "--gtest_filter=SecretServiceVault.NoBusIsNoStorageAccess"},
                           {{"KAVRO_VAULT_NO_BUS_CHILD", "1"},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
                            {"DISPLAY", ""}});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
}

}  // namespace
}  // namespace kavro::signin
