/*
 * Checks the queue, the window registry and managed state on a single thread, with no loop
 * running. The queue test follows one life cycle in order: refused, open, two batches, closed. Its
 * steps build on each other, so moving one changes the wake-up results after it.
 */
#include "webview/core.h"

#include <gtest/gtest.h>

namespace webview::core {
namespace {

TEST(TaskQueue, WakesOncePerBatchAndAbandonsWhatIsLeftAtClose) {
  TaskQueue queue;
  EXPECT_FALSE(queue.push(Task{}));  // not open yet
  queue.open();
  std::vector<int> ran;
  auto task = [&](int n) { return Task{[&ran, n] { ran.push_back(n); }, nullptr}; };
  EXPECT_TRUE(*queue.push(task(1)));
  EXPECT_FALSE(*queue.push(task(2)));  // the loop is woken already
  // Taking the batch also clears the pending wake-up, which is why the push of task 3 reports true
  // again.
  for (auto& t : queue.take()) t.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(*queue.push(task(3)));  // a new batch
  EXPECT_EQ(queue.close().size(), 1u);
  EXPECT_FALSE(queue.push(task(4)));
  EXPECT_TRUE(queue.take().empty());
}

TEST(WindowRegistry, LabelsAreUniqueAndOnlyTheSameWindowIsRemoved) {
  WindowRegistry<int> windows;
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  EXPECT_TRUE(windows.add("main", first));
  EXPECT_FALSE(windows.add("main", second));
  EXPECT_EQ(windows.find("main"), first);
  EXPECT_EQ(windows.find("other"), nullptr);
  // False here means a window is left, not that the call failed.
  EXPECT_FALSE(windows.remove("main", second));  // another window of the label: kept
  EXPECT_EQ(windows.all().size(), 1u);
  EXPECT_TRUE(windows.remove("main", first));
  EXPECT_TRUE(windows.all().empty());
}

TEST(ManagedState, TheFirstValueOfATypeStays) {
  ManagedState state;
  EXPECT_TRUE(state.manage(typeid(int), std::make_shared<int>(1)));
  EXPECT_FALSE(state.manage(typeid(int), std::make_shared<int>(2)));
  // The cast must name the type used as the key, since the stored pointer is untyped.
  EXPECT_EQ(*std::static_pointer_cast<int>(state.find(typeid(int))), 1);
  EXPECT_EQ(state.find(typeid(long)), nullptr);
}

}  // namespace
}  // namespace webview::core
