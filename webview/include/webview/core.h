// The back-end-free parts of an application of the webview layer: the loop's task queue,
// the loop thread's identity, managed state and the registry of windows by label. A back
// end keeps one of each in its application record and supplies the loop and the wake-up.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "webview/webview.h"

namespace webview::core {

struct Task {
  std::function<void()> run;
  std::function<void()> abandon;  // when the loop ends before the task ran
};

// Any thread adds; the loop takes every queued task at once and runs them in order.
class TaskQueue {
 public:
  // Starts accepting tasks (at the start of a run).
  void open();
  // Adds `task`; gives whether the loop has to be woken, which is true for the first task
  // since the last take. Fails while the queue is not open.
  Result<bool> push(Task task);
  // The tasks queued so far, in order; the next push wakes the loop again.
  std::deque<Task> take();
  // Stops accepting and gives what was never taken, for abandoning.
  std::deque<Task> close();

 private:
  std::mutex lock_;
  std::deque<Task> tasks_;
  bool accepting_ = false;
  bool wake_pending_ = false;
};

// Which thread runs the loop, readable from any thread.
class LoopThread {
 public:
  void enter() { id_ = std::this_thread::get_id(); }
  void leave() { id_ = std::thread::id{}; }
  bool here() const { return id_.load() == std::this_thread::get_id(); }

 private:
  std::atomic<std::thread::id> id_{};
};

// One value per type; the first one registered stays. Any thread.
class ManagedState {
 public:
  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

 private:
  mutable std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// The windows of an application by label, of the back end's own window record. Any thread.
template <class W>
class WindowRegistry {
 public:
  // False when a window has this label already.
  bool add(const std::string& label, std::shared_ptr<W> window) {
    std::lock_guard guard(lock_);
    return windows_.emplace(label, std::move(window)).second;
  }
  std::shared_ptr<W> find(const std::string& label) const {
    std::lock_guard guard(lock_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  // Removes the label's entry when it still is `window`; gives whether none are left.
  bool remove(const std::string& label, const std::shared_ptr<W>& window) {
    std::lock_guard guard(lock_);
    auto found = windows_.find(label);
    if (found != windows_.end() && found->second == window) windows_.erase(found);
    return windows_.empty();
  }
  // A snapshot, in label order.
  std::vector<std::shared_ptr<W>> all() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<W>> out;
    out.reserve(windows_.size());
    for (const auto& entry : windows_) out.push_back(entry.second);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<W>> windows_;
};

}  // namespace webview::core
