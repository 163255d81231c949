// The Windows back end: one generic credential in Credential Manager per entry.
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/wide.h"
#include "shared_signin/vault.h"
#include "shared_signin/vault_wincred.h"

namespace kavro::signin {
namespace {

constexpr DWORD NOT_FOUND = 1168;         // ERROR_NOT_FOUND
constexpr DWORD NO_LOGON_SESSION = 1312;  // ERROR_NO_SUCH_LOGON_SESSION
constexpr wchar_t COMMENT[] = L"kavro-shared-signin 0.1.0";

std::string code_text(DWORD code) {
  switch (code) {
    case 87: return "Windows ERROR_INVALID_PARAMETER";
    case 1004: return "Windows ERROR_INVALID_FLAGS";
    case 1168: return "Windows ERROR_NOT_FOUND";
    case 1312: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 2202: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(code);
  }
}

// The target name alone finds the entry: account, a dot, then the service.
Result<std::wstring> target_name(const std::string& service, const std::string& account) {
  std::string target = account + "." + service;
  if (target.empty() || target.size() > 32767) return fail(limit_text("target", 32767));
  if (account.size() > 513) return fail(limit_text("user", 513));
  return widen(target);
}

class CredentialManagerVault final : public Vault {
 public:
  Result<std::optional<SecretText>> read(const std::string& service,
                                         const std::string& account) const override {
    auto target = target_name(service, account);
    if (!target) return fail(std::move(target.error()));
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      DWORD code = GetLastError();
      if (code == NOT_FOUND) return std::optional<SecretText>();
      return fail(credential_error_text(code));
    }
    DWORD size = credential->CredentialBlobSize;
    SecretWideText wide(std::wstring(size / 2, L'\0'));
    if (size >= 2) memcpy(wide.data(), credential->CredentialBlob, size - size % 2);
    // The system's copy goes too, before it is released.
    if (size) SecureZeroMemory(credential->CredentialBlob, size);
    CredFree(credential);
    if (size % 2 != 0) return fail(std::string(BAD_ENCODING_TEXT));
    SecretText text;
    if (!wide.empty()) {
      int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
      if (bytes <= 0) return fail(std::string(BAD_ENCODING_TEXT));
      text.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                          text.data(), bytes, nullptr, nullptr);
    }
    return std::optional<SecretText>(std::move(text));
  }

  Status<> write(const std::string& service, const std::string& account,
                 const std::string& text) const override {
    auto target = target_name(service, account);
    if (!target) return fail(std::move(target.error()));
    std::wstring user = widen(account);
    SecretWideText secret(widen(text));
    if (secret.size() * 2 > SECRET_LIMIT_BYTES) return fail(too_long_text());
    wchar_t empty_alias[1] = {L'\0'};  // present, not absent
    std::wstring comment = COMMENT;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.Flags = 0;
    credential.TargetName = target->data();
    credential.UserName = user.data();
    credential.TargetAlias = empty_alias;
    credential.Comment = comment.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * 2);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    BOOL written = CredWriteW(&credential, 0);
    DWORD code = written ? 0 : GetLastError();
    if (!written) return fail(credential_error_text(code));
    return ok();
  }

  Status<> remove(const std::string& service, const std::string& account) const override {
    auto target = target_name(service, account);
    if (!target) return fail(std::move(target.error()));
    if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      if (code != NOT_FOUND) return fail(credential_error_text(code));
    }
    return ok();
  }
};

}  // namespace

std::string credential_error_text(unsigned long code) {
  return std::string(code == NO_LOGON_SESSION ? NO_ACCESS_PREFIX : PLATFORM_FAILURE_PREFIX) + code_text(code);
}

const Vault& system_vault() {
  static const CredentialManagerVault vault;
  return vault;
}

std::thread warm_up_system_vault() { return std::thread(); }  // Credential Manager needs no connection

}  // namespace kavro::signin
