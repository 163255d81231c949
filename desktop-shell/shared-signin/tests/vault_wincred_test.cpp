// The Credential Manager store against the real credential functions: what it writes,
// read back with CredReadW, and what it makes of entries others wrote.
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <gtest/gtest.h>

#include <cstring>

#include "base/wide.h"
#include "shared_signin/vault.h"
#include "shared_signin/vault_wincred.h"
#include "testing/signin.h"

namespace kavro::signin {
namespace {

// Each test has entries of its own, never the product's.
class Wincred : public ::testing::Test {
 protected:
  std::string service = "io.kavro.test." +
                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
                        std::to_string(GetCurrentProcessId());
  std::string account = "shared";
  std::wstring target = widen(account + "." + service);

  void TearDown() override { CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); }

  // A credential written directly, as another program might.
  void write_blob(const void* blob, DWORD size) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = size;
    credential.CredentialBlob = static_cast<LPBYTE>(const_cast<void*>(blob));
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }
};

TEST_F(Wincred, WritesEveryFieldOfTheCredential) {
  // Non-ASCII text too: é is one UTF-16 unit, the emoji two.
  const std::string text = "{\"v\":1,\"x\":\"\xc3\xa9\xf0\x9f\x93\xa1\"}";
  ASSERT_TRUE(vault_put(service, account, text).ok());

  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
  EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(credential->Flags, 0u);
  EXPECT_EQ(std::wstring(credential->TargetName), L"shared." + widen(service));
  ASSERT_NE(credential->UserName, nullptr);
  EXPECT_EQ(std::wstring(credential->UserName), L"shared");
  // The alias is written present and empty; the system may hand an empty one back as null.
  EXPECT_TRUE(credential->TargetAlias == nullptr || credential->TargetAlias[0] == L'\0');
  ASSERT_NE(credential->Comment, nullptr);
  EXPECT_GT(wcslen(credential->Comment), 0u);
  EXPECT_LE(wcslen(credential->Comment), 256u);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(credential->AttributeCount, 0u);
  const std::wstring wide = widen(text);
  ASSERT_EQ(credential->CredentialBlobSize, wide.size() * 2);  // no terminator, no mark
  EXPECT_EQ(std::memcmp(credential->CredentialBlob, wide.data(), wide.size() * 2), 0);
  const auto* bytes = credential->CredentialBlob;
  EXPECT_EQ(bytes[0], '{');  // little-endian: the low byte first
  EXPECT_EQ(bytes[1], 0);
  CredFree(credential);

  auto read = system_vault().read(service, account);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value_or("none"), text);

  // Replaced whole.
  ASSERT_TRUE(vault_put(service, account, "{}").ok());
  EXPECT_EQ(system_vault().read(service, account)->value_or("none"), "{}");
}

TEST_F(Wincred, MissingEntryAndDeletingTwice) {
  auto read = system_vault().read(service, account);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  auto record = read_shared_record(service, account);
  ASSERT_TRUE(record.ok());
  EXPECT_FALSE(record->has_value());

  ASSERT_TRUE(vault_put(service, account, "x").ok());
  EXPECT_TRUE(vault_delete(service, account).ok());
  EXPECT_TRUE(vault_delete(service, account).ok());  // no entry: success too
  EXPECT_FALSE(system_vault().read(service, account)->has_value());
}

TEST_F(Wincred, SecretLimitIsCheckedInUtf16UnitsBeforeAnyCall) {
  ASSERT_TRUE(vault_put(service, account, "old").ok());
  // 1280 units fit exactly; one more does not, and the old entry stays.
  EXPECT_TRUE(vault_put(service, account, std::string(1280, 'a')).ok());
  EXPECT_EQ(system_vault().read(service, account)->value_or("").size(), 1280u);
  auto too_long = vault_put(service, account, std::string(1281, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // 639 emoji (two units each) and two letters: 1280 units, 2558 bytes of UTF-8.
  std::string emoji;
  for (int i = 0; i < 639; ++i) emoji += "\xf0\x9f\x93\xa1";
  EXPECT_TRUE(vault_put(service, account, emoji + "ab").ok());
  EXPECT_FALSE(vault_put(service, account, emoji + "abc").ok());
  EXPECT_EQ(system_vault().read(service, account)->value_or(""), emoji + "ab");

  // The store's own check also guards the platform's direct writer.
  auto direct = system_vault().write(service, account, std::string(1281, 'b'));
  EXPECT_FALSE(direct.ok());
}

TEST_F(Wincred, TargetNameLimitIsCheckedBeforeAnyCall) {
  // Credential Manager under Wine takes any length: that nothing was written shows the
  // check came first.
  service = std::string(32767, 's');
  target = widen(account + "." + service);
  auto put = vault_put(service, account, "x");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), "Attribute 'target' is longer than platform limit of 32767 chars");
  PCREDENTIALW credential = nullptr;
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_FALSE(system_vault().read(service, account).ok());
  EXPECT_FALSE(vault_delete(service, account).ok());
}

TEST_F(Wincred, BlobsThatAreNotUtf16AreTheBadEncodingError) {
  const char odd[] = {'{', 0, '}'};
  write_blob(odd, 3);
  auto read = system_vault().read(service, account);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
  EXPECT_FALSE(read_shared_record(service, account).ok());  // an error, not "no record"

  const wchar_t lone_surrogate[] = {L'{', 0xD800, L'}'};
  write_blob(lone_surrogate, sizeof lone_surrogate);
  read = system_vault().read(service, account);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");

  write_blob(nullptr, 0);  // an empty secret is no usable record
  auto record = read_shared_record(service, account);
  ASSERT_TRUE(record.ok());
  EXPECT_FALSE(record->has_value());
}

TEST(WincredErrors, EachCodeHasItsText) {
  // Codes the system really gives for faulty calls.
  PCREDENTIALW credential = nullptr;
  EXPECT_FALSE(CredReadW(L"kavro.test.missing", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(GetLastError(), 1168u);
  EXPECT_FALSE(CredReadW(L"kavro.test.missing", CRED_TYPE_GENERIC, 0x80, &credential));
  EXPECT_EQ(GetLastError(), 1004u);
  EXPECT_FALSE(CredReadW(nullptr, CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(GetLastError(), 87u);

  const std::pair<unsigned long, std::string> cases[] = {
      {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {1168, "Platform secure storage failure: Windows ERROR_NOT_FOUND"},
      {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, "Platform secure storage failure: Windows error code 5"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(credential_error_text(code), text) << code;
}

// Credential Manager refuses a blob over 2560 bytes itself; Wine's enforces no limit.
TEST_F(Wincred, SystemRefusesAnOversizedBlob) {
  if (testing::under_wine()) GTEST_SKIP() << "Wine's Credential Manager enforces none of the size limits";
  std::string big(2562, 'a');
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.CredentialBlobSize = static_cast<DWORD>(big.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(big.data());
  EXPECT_FALSE(CredWriteW(&credential, 0));
}

}  // namespace
}  // namespace kavro::signin
