// The main thread's task queue: any thread posts, the main thread runs the tasks in the order
// they were posted. Posting only queues and calls `wake` when the queue turns non-empty, so the
// owner can schedule one run of the queue in its event loop.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qz::framework {

class MainQueue {
 public:
  explicit MainQueue(std::function<void()> wake);
  // Queues `task`; dropped when the queue is closed.
  void post(std::function<void()> task);
  // Runs the tasks that were queued when it was called (later ones wait for the next run);
  // answers how many ran.
  size_t run_pending();
  // Drops what is queued and every later post.
  void close();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

}  // namespace qz::framework
