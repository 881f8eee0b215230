/*
 * Tasks pass through one locked deque, while wake_ and the tasks themselves are called with the
 * mutex released, so both may call back into the queue.
 */
#include "framework/main_queue.h"

namespace qz::framework {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void MainQueue::post(std::function<void()> task) {
  bool was_empty;
  {
    std::lock_guard lock(mu_);
    if (closed_)
      return;
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  if (was_empty && wake_)
    wake_();
}

size_t MainQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(tasks_);
  }
  for (auto& task : batch)
    task();
  return batch.size();
}

void MainQueue::close() {
  // Declared outside the locked block so that the dropped tasks are destroyed after the mutex is
  // released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

}  // namespace qz::framework
