#include "runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kavro::runtime {

asio::awaitable<std::size_t> large_frame_task();  // runtime_test_asio_first.cpp

namespace {

using namespace std::chrono_literals;

// A bound on waiting so that a broken runtime fails the test instead of hanging it.
constexpr auto HANG_GUARD = 30s;

bool on_worker() { return workers().get_executor().running_in_this_thread(); }
bool on_blocking_pool() { return blocking_pool().get_executor().running_in_this_thread(); }

TEST(Runtime, SpawnReturnsBeforeTheTaskRunsAndRunsItOnAWorker) {
  auto released = std::make_shared<std::promise<void>>();
  auto seen = std::make_shared<std::promise<bool>>();
  auto released_future = released->get_future().share();
  spawn([](std::shared_future<void> go, std::shared_ptr<std::promise<bool>> out) -> asio::awaitable<void> {
    go.wait();
    out->set_value(on_worker());
    co_return;
  }(released_future, seen));
  // spawn came back while the task still waits for this.
  released->set_value();
  auto future = seen->get_future();
  ASSERT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

struct Observed {
  std::optional<std::string> result;
  bool fn_on_blocking_pool = false;
  bool resumed_on_worker = false;
};

TEST(Runtime, RunBlockingRunsOnTheBlockingPoolAndResumesOnAWorker) {
  auto out = std::make_shared<std::promise<Observed>>();
  spawn([](std::shared_ptr<std::promise<Observed>> out) -> asio::awaitable<void> {
    Observed observed;
    observed.result = co_await run_blocking([&observed] {
      observed.fn_on_blocking_pool = on_blocking_pool() && !on_worker();
      return std::string("done");
    });
    observed.resumed_on_worker = on_worker();
    out->set_value(observed);
  }(out));
  auto future = out->get_future();
  ASSERT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
  Observed observed = future.get();
  EXPECT_EQ(observed.result, "done");
  EXPECT_TRUE(observed.fn_on_blocking_pool);
  EXPECT_TRUE(observed.resumed_on_worker);
}

TEST(Runtime, RunBlockingReportsWorkThatEndedWithoutAResult) {
  auto out = std::make_shared<std::promise<std::pair<bool, bool>>>();
  spawn([](std::shared_ptr<std::promise<std::pair<bool, bool>>> out) -> asio::awaitable<void> {
    std::optional<int> thrown = co_await run_blocking([]() -> int { throw std::runtime_error("cancelled"); });
    std::optional<Unit> finished = co_await run_blocking([] {});
    out->set_value({thrown.has_value(), finished.has_value()});
  }(out));
  auto future = out->get_future();
  ASSERT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
  auto [thrown_has_result, void_has_result] = future.get();
  EXPECT_FALSE(thrown_has_result);
  EXPECT_TRUE(void_has_result);
}

TEST(Runtime, BlockedWorkDoesNotHoldTheWorkers) {
  // More blocked tasks than workers; every one is released only by a task that needs a
  // free worker, so this finishes only when waiting tasks give their workers back.
  constexpr int BLOCKED = 12;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto all_started = std::make_shared<std::latch>(BLOCKED);
  auto finished_count = std::make_shared<std::atomic<int>>(0);
  auto all_finished = std::make_shared<std::promise<void>>();
  for (int i = 0; i < BLOCKED; ++i) {
    spawn([](std::shared_future<void> released, std::shared_ptr<std::latch> started,
             std::shared_ptr<std::atomic<int>> count,
             std::shared_ptr<std::promise<void>> all_finished) -> asio::awaitable<void> {
      co_await run_blocking([&] {
        started->count_down();
        released.wait();
      });
      if (count->fetch_add(1) + 1 == BLOCKED) all_finished->set_value();
    }(released, all_started, finished_count, all_finished));
  }
  spawn([](std::shared_ptr<std::latch> started,
           std::shared_ptr<std::promise<void>> release) -> asio::awaitable<void> {
    started->wait();
    release->set_value();
    co_return;
  }(all_started, release));
  EXPECT_EQ(all_finished->get_future().wait_for(HANG_GUARD), std::future_status::ready);
}

asio::awaitable<int> small_frame_task() { co_return 1; }

TEST(Runtime, CoroutineFramesFreedByEveryFile) {
  // A worker keeps the last frame it freed for the next one; a bigger frame frees the kept
  // one first, in the other file. Both files must agree on how frames are allocated
  // (AddressSanitizer reports a mismatch otherwise).
  auto done = std::make_shared<std::promise<std::size_t>>();
  spawn([](std::shared_ptr<std::promise<std::size_t>> out) -> asio::awaitable<void> {
    std::size_t sum = 0;
    for (int round = 0; round < 8; ++round) {
      sum += static_cast<std::size_t>(co_await small_frame_task());
      sum += co_await large_frame_task();
    }
    out->set_value(sum);
  }(done));
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(HANG_GUARD), std::future_status::ready);
  EXPECT_EQ(future.get(), 8 * (1 + 7 + 4096));
}

}  // namespace
}  // namespace kavro::runtime
