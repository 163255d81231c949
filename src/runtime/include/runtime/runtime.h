// The shell's async runtime: a worker pool for tasks and a separate pool for blocking
// work, so that a blocking call never holds a worker or the event loop.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "base/result.h"

namespace kavro::runtime {

// Process-wide pools, started on first use and never torn down: work still blocked at
// exit must not hold the process open.
asio::thread_pool& workers();
asio::thread_pool& blocking_pool();

// Starts `task` on a worker and lets it run on its own; nobody waits for it. An
// exception that escapes the task is written to standard error and dropped.
void spawn(asio::awaitable<void> task);

// What a blocking function gives: its result, with Unit standing in for void.
template <class F>
using BlockingResult =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, kavro::Unit, std::invoke_result_t<F&>>;

// Runs `fn` on the blocking pool and resumes the awaiting task on a worker with the
// result. None when `fn` ended without a result (it threw).
template <class F>
asio::awaitable<std::optional<BlockingResult<F>>> run_blocking(F fn) {
  using R = BlockingResult<F>;
  auto initiate = [](auto handler, F fn) {
    asio::post(blocking_pool(), [fn = std::move(fn), handler = std::move(handler)]() mutable {
      std::optional<R> result;
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          fn();
          result.emplace();
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        result.reset();
      }
      auto executor = asio::get_associated_executor(handler, workers().get_executor());
      asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      std::move(initiate), asio::use_awaitable, std::move(fn));
}

}  // namespace kavro::runtime
