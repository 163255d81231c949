#include "signin/commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "command_kit/args.h"
#include "command_kit/own_page.h"
#include "command_kit/start_address.h"
#include "runtime/runtime.h"
#include "shared_signin/dir.h"
#include "shared_signin/operations.h"
#include "signin/last_seen.h"

namespace kavro {

namespace {

using webview::Invoke;
using webview::Json;

// A blocking task that ended without a result was cancelled: "worker".
Result<bool> task_result(std::optional<Result<bool>> result) {
  if (!result) return fail("worker");
  return std::move(*result);
}

Reply bool_reply(Result<bool> result) {
  if (!result) return fail(std::move(result).error());
  return Json(*result);
}

using RecordOperation = Result<bool> (*)(std::filesystem::path dir, signin::SecretText text);

// mint and adopt: the checks in their order, then one blocking task.
asio::awaitable<Reply> record_command(Invoke& invoke, const char* key, RecordOperation operation) {
  auto read = read_text(page_args(invoke), key);
  if (!read) co_return fail(std::move(read).error());
  if (!is_own_page(invoke)) co_return fail("no");
  if (!signin::shared_signin_enabled()) co_return Json(false);
  // A named task: the co_await expression holds no temporary with a destructor.
  auto task = [operation, dir = signin::signin_dir(), text = signin::SecretText(std::move(*read))]() mutable {
    return operation(std::move(dir), std::move(text));
  };
  std::optional<Result<bool>> result = co_await runtime::run_blocking(std::move(task));
  co_return bool_reply(task_result(std::move(result)));
}

Result<bool> mint_task(std::filesystem::path dir, signin::SecretText access) {
  return signin::mint(std::move(dir), std::move(access));
}

Result<bool> adopt_task(std::filesystem::path dir, signin::SecretText ticket) {
  return signin::adopt(std::move(dir), std::move(ticket));
}

Result<bool> forget_task(std::filesystem::path dir) { return signin::forget(std::move(dir)); }

}  // namespace

Reply signin_state_command(Invoke& invoke) {
  if (!is_own_page(invoke)) return fail("no");
  bool signed_in = false;
  if (signin::shared_signin_enabled()) {
    // The whole context, as every sign-in operation builds it; no lock, no request.
    signed_in = signin::shared_record_stored(signin::make_signin_context());
  }
  return Json{{"signed_in", signed_in}};
}

asio::awaitable<Reply> signin_mint_command(Invoke& invoke) {
  return record_command(invoke, "access", mint_task);
}

asio::awaitable<Reply> signin_share_command(Invoke& invoke) {
  return record_command(invoke, "ticket", adopt_task);
}

asio::awaitable<Result<bool>> forget_shared_signin() {
  if (!signin::shared_signin_enabled()) co_return false;
  auto task = [dir = signin::signin_dir()]() mutable { return forget_task(std::move(dir)); };
  std::optional<Result<bool>> result = co_await runtime::run_blocking(std::move(task));
  co_return task_result(std::move(result));
}

asio::awaitable<Reply> signin_forget_command(Invoke&) {
  co_return bool_reply(co_await forget_shared_signin());
}

asio::awaitable<Reply> signin_forget_here_command(Invoke& invoke) {
  if (!is_own_page(invoke)) co_return fail("no");
  Result<bool> existed = co_await forget_shared_signin();
  if (!existed) co_return fail(std::move(existed).error());
  // This process's own sign-out: its watcher is not to take it for one made elsewhere.
  LAST_SEEN_SIGNOUT.store(signin::read_signed_out_at(signin::signin_dir()));
  signin::log_signin("forget: this app clears its cookies now");
  (void)invoke.webview.clear_browsing_data();
  if (const auto& url = parsed_start_address()) (void)invoke.webview.navigate(url->href());
  co_return Json(*existed);
}

}  // namespace kavro
