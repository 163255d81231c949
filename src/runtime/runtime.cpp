/*
 * Holds the two process-wide thread pools and starts detached tasks on the workers.
 */
#include "runtime/runtime.h"

#include <cstdio>

#include <asio/co_spawn.hpp>

namespace kavro::runtime {

namespace {
constexpr int WORKER_THREADS = 4;
// Sign-in tasks may each block for several seconds (lock wait, HTTP time-outs).
constexpr int BLOCKING_THREADS = 16;
}  // namespace

// The static is initialised once even when threads race to it. It holds a bare pointer, so no pool
// destructor, which would join the threads, runs at exit.
asio::thread_pool& workers() {
  static auto* pool = new asio::thread_pool(WORKER_THREADS);
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(BLOCKING_THREADS);
  return *pool;
}

void spawn(asio::awaitable<void> task) {
  asio::co_spawn(workers(), std::move(task), [](std::exception_ptr error) {
    // A null pointer means the task ended normally.
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task ended by an exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task ended by an exception\n");
    }
  });
}

}  // namespace kavro::runtime
