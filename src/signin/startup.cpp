#include "src/signin/startup.h"

#include <optional>

#include "desktop-shell/shared-signin/src/dir.h"
#include "desktop-shell/shared-signin/src/net.h"
#include "desktop-shell/shared-signin/src/operations.h"
#include "desktop-shell/shared-signin/src/record.h"
#include "desktop-shell/shared-signin/src/url.h"
#include "desktop-shell/shared-signin/src/vault.h"
#include "src/signin/last_seen.h"

namespace kavro {

std::string_view startup_reason_label(StartupReason reason) {
  switch (reason) {
    case StartupReason::NoRecord: return "no-record";
    case StartupReason::Refused: return "refused";
    case StartupReason::Offline: return "offline";
    case StartupReason::Busy: return "busy";
    case StartupReason::NoVault: return "no-vault";
  }
  return "no-vault";
}

namespace {

using signin::NetFailure;

// Refused stays refused; every other failure of the host reads as not reachable.
StartupReason reason_of(NetFailure failure) {
  return failure == NetFailure::Refused ? StartupReason::Refused : StartupReason::Offline;
}

// Steps 5 to 10, under the device lock: the hand-off address or why there is none.
Result<std::string, StartupReason> exchange(const std::string& start_address,
                                            const signin::SigninContext& ctx) {
  auto stored = signin::read_shared_record(*ctx.vault, ctx.service, ctx.account);
  if (!stored) return fail(StartupReason::NoVault);
  if (!stored->has_value()) return fail(StartupReason::NoRecord);
  signin::SharedRecord record = std::move(**stored);

  auto tokens = signin::refresh_session(ctx.client, record.refresh_token);
  signin::wipe(record.refresh_token);
  if (!tokens) {
    // A refused session is gone for good; nobody else is told (no stamp, no logout).
    if (tokens.error() == NetFailure::Refused) (void)signin::vault_delete(*ctx.vault, ctx.service, ctx.account);
    return fail(reason_of(tokens.error()));
  }
  auto finish = [&](Result<std::string, StartupReason> result) {
    signin::wipe(tokens->token);
    signin::wipe(tokens->refresh_token);
    return result;
  };

  std::optional<signin::SharedRecord> refreshed = signin::make_shared_record(record.user_id, tokens->refresh_token);
  if (!refreshed) return finish(fail(StartupReason::NoVault));
  std::string text = signin::shared_record_json(*refreshed);
  signin::wipe(refreshed->refresh_token);
  auto stored_now = signin::vault_put(*ctx.vault, ctx.service, ctx.account, text);
  signin::wipe(text);
  if (!stored_now) return finish(fail(StartupReason::NoVault));

  auto ticket = signin::request_ticket(ctx.client, tokens->token);
  if (!ticket) {
    // Removes the record just written: the host no longer honours this session.
    if (ticket.error() == NetFailure::Refused) (void)signin::vault_delete(*ctx.vault, ctx.service, ctx.account);
    return finish(fail(reason_of(ticket.error())));
  }
  std::string address = signin::handoff_url(*ticket, signin::start_path(start_address), ctx.client.base);
  signin::wipe(*ticket);
  return finish(std::move(address));
}

}  // namespace

std::string hand_off(const std::string& start_address, const signin::SigninContext& ctx) {
  // Said once here; every later use of the folder just fails.
  if (auto refusal = signin::signin_folder_refusal(ctx.dir)) {
    signin::log_signin("sign-in folder " + ctx.dir.string() + " not used: " + *refusal);
  }
  // Before the lock is tried: sign-outs older than this process are never acted on.
  LAST_SEEN_SIGNOUT.store(signin::read_signed_out_at(ctx.dir));

  Result<std::string, StartupReason> outcome = fail(StartupReason::Busy);
  if (auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait)) {
    outcome = exchange(start_address, ctx);
    signin::release_device_lock(*lock);  // before the log line
  }

  if (!outcome) {
    signin::log_signin("start: own sign-in (" + std::string(startup_reason_label(outcome.error())) + ")");
    return start_address;
  }
  signin::log_signin("start: shared session \u2192 ticket hand-off");
  return std::move(outcome).value();
}

std::string start_shared_session(const std::string& start_address) {
  if (!signin::shared_signin_enabled()) {
    signin::log_signin("start: off");
    return start_address;
  }
  return hand_off(start_address, signin::make_signin_context());
}

}  // namespace kavro
