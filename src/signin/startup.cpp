#include "signin/startup.h"

#include <optional>

#include "shared_signin/dir.h"
#include "shared_signin/net.h"
#include "shared_signin/operations.h"
#include "shared_signin/record.h"
#include "shared_signin/url.h"
#include "shared_signin/vault.h"
#include "signin/last_seen.h"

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
  if (!tokens) {
    // A refused session is gone for good; nobody else is told (no stamp, no logout).
    if (tokens.error() == NetFailure::Refused)
      (void)signin::vault_delete(*ctx.vault, ctx.service, ctx.account);
    return fail(reason_of(tokens.error()));
  }
  std::optional<signin::SharedRecord> refreshed =
      signin::make_shared_record(record.user_id, tokens->refresh_token);
  if (!refreshed) return fail(StartupReason::NoVault);
  auto stored_now =
      signin::vault_put(*ctx.vault, ctx.service, ctx.account, signin::shared_record_json(*refreshed));
  if (!stored_now) return fail(StartupReason::NoVault);

  auto ticket = signin::request_ticket(ctx.client, tokens->token);
  if (!ticket) {
    // Removes the record just written: the host no longer honours this session.
    if (ticket.error() == NetFailure::Refused)
      (void)signin::vault_delete(*ctx.vault, ctx.service, ctx.account);
    return fail(reason_of(ticket.error()));
  }
  return signin::handoff_url(*ticket, signin::start_path(start_address), ctx.client.base);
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
    lock->release();  // before the log line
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
