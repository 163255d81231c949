/*
 * Holds the locked state that lets any thread hand work to the loop. Push, take and close share
 * one mutex, so a task ends up in exactly one batch, either to run or to abandon. The queue
 * refuses tasks until open is called.
 */
#include "webview/core.h"

namespace webview::core {

void TaskQueue::open() {
  std::lock_guard guard(lock_);
  accepting_ = true;
}

Result<bool> TaskQueue::push(Task task) {
  std::lock_guard guard(lock_);
  if (!accepting_) return kavro::fail("the event loop no longer accepts requests");
  tasks_.push_back(std::move(task));
  const bool wake = !wake_pending_;
  wake_pending_ = true;
  return wake;
}

std::deque<Task> TaskQueue::take() {
  std::lock_guard guard(lock_);
  std::deque<Task> batch;
  // Swapping empties the queue in one step, so the tasks run later without the lock and may push
  // again.
  batch.swap(tasks_);
  wake_pending_ = false;
  return batch;
}

std::deque<Task> TaskQueue::close() {
  std::lock_guard guard(lock_);
  accepting_ = false;
  std::deque<Task> left;
  left.swap(tasks_);
  return left;
}

bool ManagedState::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard guard(lock_);
  return values_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> ManagedState::find(std::type_index type) const {
  std::lock_guard guard(lock_);
  auto found = values_.find(type);
  return found == values_.end() ? nullptr : found->second;
}

}  // namespace webview::core

namespace webview {

Json body_json(const InvokeBody& body) {
  if (const auto* json = std::get_if<Json>(&body)) return *json;
  const auto* split = std::get_if<ArgsWithTexts>(&body);
  if (!split) return Json();
  Json whole = split->rest;
  // Copies the bytes, so the result does not depend on the text's owner; a member of the same name
  // is replaced.
  for (const auto& [name, text] : split->texts) whole[name] = std::string(text.bytes);
  return whole;
}

}  // namespace webview
