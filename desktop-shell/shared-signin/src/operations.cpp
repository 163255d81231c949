#include "shared_signin/operations.h"

#include <unistd.h>

#include "shared_signin/text.h"

namespace kavro::signin {

SigninContext make_signin_context() { return make_signin_context(signin_dir()); }

SigninContext make_signin_context(std::filesystem::path dir) {
  VaultIds ids = vault_ids();
  return SigninContext{std::move(ids.service), std::move(ids.account), std::move(dir), LOCK_WAIT,
                       signin_http_client(),   &system_vault()};
}

std::string failure_label(const SigninFailure& failure) {
  switch (failure.kind) {
    case SigninFailure::Kind::Busy: return "busy";
    case SigninFailure::Kind::Refused: return "refused";
    case SigninFailure::Kind::NoVault: return "no-vault";
    case SigninFailure::Kind::Other: return failure.label;
  }
  return failure.label;
}

SigninFailure from_net_failure(NetFailure failure) {
  switch (failure) {
    case NetFailure::Refused: return SigninFailure::refused();
    case NetFailure::Unavailable: return SigninFailure::other("unavailable");
    case NetFailure::BadReply: return SigninFailure::other("bad-reply");
  }
  return SigninFailure::other("unavailable");
}

void log_signin(const std::string& text) { write_line(STDERR_FILENO, "[kavro-signin] " + text); }

bool shared_record_stored(const SigninContext& ctx) {
  auto record = read_shared_record(*ctx.vault, ctx.service, ctx.account);
  return record && record->has_value();
}

Result<bool, SigninFailure> forget_everywhere(const SigninContext& ctx) {
  auto lock = acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return fail(SigninFailure::busy());

  auto record = read_shared_record(*ctx.vault, ctx.service, ctx.account);
  if (!record) return fail(SigninFailure::no_vault());
  const bool existed = record->has_value();
  if (existed) post_logout(ctx.client, (*record)->refresh_token);
  // Also when the stored text was unusable, so that it goes too.
  if (!vault_delete(*ctx.vault, ctx.service, ctx.account)) return fail(SigninFailure::no_vault());
  write_signed_out_at(*lock);
  return existed;
}

namespace {

// Takes the lock, makes the client session and writes the record: mint and adopt alike.
Result<bool, SigninFailure> record_session(const SigninContext& ctx, const SecretText* access,
                                           const SecretText& ticket_in) {
  auto lock = acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return fail(SigninFailure::busy());

  SecretText ticket = ticket_in;
  if (access) {
    auto issued = request_ticket(ctx.client, *access);
    if (!issued) return fail(from_net_failure(issued.error()));
    ticket = std::move(*issued);
  }
  auto session = client_session(ctx.client, ticket);
  if (!session) return fail(from_net_failure(session.error()));
  auto record = make_shared_record(session->user_id, session->refresh_token);
  if (!record) return fail(SigninFailure::no_vault());
  auto stored = vault_put(*ctx.vault, ctx.service, ctx.account, shared_record_json(*record));
  if (!stored) return fail(SigninFailure::no_vault());
  return true;
}

Result<bool> report(const char* operation, Result<bool, SigninFailure> result, const char* success_text) {
  if (!result) {
    std::string label = failure_label(result.error());
    log_signin(std::string(operation) + ": " + label);
    return fail(std::move(label));
  }
  log_signin(std::string(operation) + ": " + success_text);
  return *result;
}

}  // namespace

Result<bool> mint(SigninContext ctx, SecretText access) {
  Result<bool, SigninFailure> result =
      trim_white_space(access).empty() ? Result<bool, SigninFailure>(fail(SigninFailure::other("bad-token")))
                                       : record_session(ctx, &access, {});
  return report("mint", std::move(result), "shared record written");
}

Result<bool> adopt(SigninContext ctx, SecretText ticket) {
  Result<bool, SigninFailure> result =
      trim_white_space(ticket).empty() ? Result<bool, SigninFailure>(fail(SigninFailure::other("bad-ticket")))
                                       : record_session(ctx, nullptr, ticket);
  return report("adopt", std::move(result), "shared record written");
}

Result<bool> forget(SigninContext ctx) {
  auto result = forget_everywhere(ctx);
  if (!result) return report("forget", fail(std::move(result.error())), "");
  return report("forget", *result, *result ? "record removed" : "no record");
}

Result<bool> mint(std::filesystem::path dir, SecretText access) {
  return mint(make_signin_context(std::move(dir)), std::move(access));
}

Result<bool> adopt(std::filesystem::path dir, SecretText ticket) {
  return adopt(make_signin_context(std::move(dir)), std::move(ticket));
}

Result<bool> forget(std::filesystem::path dir) { return forget(make_signin_context(std::move(dir))); }

}  // namespace kavro::signin
