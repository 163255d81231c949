// What every page-command body shares: the reply type, the two command shapes and the
// helpers that turn results into replies.
//
// A synchronous command runs on the loop thread; an asynchronous one runs as a task on
// the runtime's workers and may co_await runtime::run_blocking for blocking work. The
// dispatcher sends the reply.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "command_kit/args.h"
#include "webview/webview.h"

namespace kavro {

// A JSON value for the page, or the text its call fails with.
using Reply = Result<webview::Json>;

using SyncCommand = Reply (*)(webview::Invoke& invoke);
using AsyncCommand = asio::awaitable<Reply> (*)(webview::Invoke& invoke);

// The page arguments of a call.
inline CommandArgs page_args(const webview::Invoke& invoke) {
  return CommandArgs{invoke.command, invoke.body};
}

// State that setup registered before any page can call; its absence is a broken invariant.
template <class T>
std::shared_ptr<T> registered_state(const webview::App& app) {
  auto state = app.state<T>();
  if (!state) die("page command: shared state was not registered at setup");
  return state;
}

// Success without a value replies null.
inline Reply null_reply(Status<> status) {
  if (!status) return fail(std::move(status).error());
  return webview::Json(nullptr);
}

template <class T>
Reply value_reply(Result<T> result) {
  if (!result) return fail(std::move(result).error());
  return webview::Json(std::move(result).value());
}

}  // namespace kavro
