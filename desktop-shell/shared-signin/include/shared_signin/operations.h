// The sign-in context and the blocking sign-in operations: mint, adopt, forget.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shared_signin/dir.h"
#include "shared_signin/net.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"

namespace kavro::signin {

inline constexpr std::chrono::milliseconds LOCK_WAIT{3000};

// What every sign-in operation works with. Each user builds its own and drops it when
// done; nothing is shared between operations.
struct SigninContext {
  std::string service;
  std::string account;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_wait = LOCK_WAIT;
  HttpClient client;
  const Vault* vault = &system_vault();
};

// service/account from vault_ids, dir from signin_dir (or the one given), the product's
// client, a 3-second lock wait and the system's credential store.
SigninContext make_signin_context();
SigninContext make_signin_context(std::filesystem::path dir);

struct SigninFailure {
  enum class Kind { Busy, Refused, NoVault, Other };
  Kind kind;
  std::string label;  // only for Other: "bad-token", "bad-ticket", "unavailable", "bad-reply"

  static SigninFailure busy() { return {Kind::Busy, {}}; }
  static SigninFailure refused() { return {Kind::Refused, {}}; }
  static SigninFailure no_vault() { return {Kind::NoVault, {}}; }
  static SigninFailure other(std::string label) { return {Kind::Other, std::move(label)}; }
};

std::string failure_label(const SigninFailure& failure);
SigninFailure from_net_failure(NetFailure failure);

// Whether a valid shared record is stored: read without the lock and without a request;
// a store error reads as no record.
bool shared_record_stored(const SigninContext& ctx);

// Signs the device out everywhere; gives whether a record existed. Fails only as Busy
// or NoVault. Writes no log line.
Result<bool, SigninFailure> forget_everywhere(const SigninContext& ctx);

// The bodies of the sign-in tasks. Each builds a fresh context for dir, writes one
// "[kavro-signin] " line on standard error and gives true (forget: whether a record
// existed) or the outcome label.
Result<bool> mint(std::filesystem::path dir, SecretText access);
Result<bool> adopt(std::filesystem::path dir, SecretText ticket);
Result<bool> forget(std::filesystem::path dir);

// The same on a context of the caller's making (tests point it at a loopback host).
Result<bool> mint(SigninContext ctx, SecretText access);
Result<bool> adopt(SigninContext ctx, SecretText ticket);
Result<bool> forget(SigninContext ctx);

// text and a line feed on the file descriptor in one write, so that lines of concurrent
// writers do not interleave; with no stream attached the line is lost.
void write_line(int fd, std::string_view text);

// One "[kavro-signin] <text>\n" line on standard error, written whole or lost.
void log_signin(const std::string& text);

}  // namespace kavro::signin
