// `ChatWatchState`, the managed state "watchState": the chat watcher's task, the unread counters
// and the refresh signal. No watch task, every counter at zero and no refresh pending at start-up.
//
// Only the current watcher changes the counters: each start and stop gives out a new generation
// (under the task slot's lock), and a watcher's change of the counters, with its `chat_unread`,
// runs only while its own generation is the current one. The generation's lock is held only
// around one such change, whose emit only queues, so a stop that aborts a watcher in the middle
// of a frame waits at most for that one change, and no change of the old watcher comes after it.
//
// Threads: the task handle is behind its own lock; the counters are atomics; the refresh signal
// and the generation are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/locked.h"
#include "base/task_handle.h"
#include "base/wake_signal.h"
#include "online/unread_counts.h"

namespace qz::online {

class WatchGeneration : public std::enable_shared_from_this<WatchGeneration> {
 public:
  // Ends the current generation and gives the next; a change under way finishes first.
  uint64_t next() {
    std::lock_guard lock(mu_);
    return ++current_;
  }
  // Runs `change` while `generation` is the current one; drops it otherwise.
  void run_if_current(uint64_t generation, const std::function<void()>& change) {
    std::lock_guard lock(mu_);
    if (generation == current_)
      change();
  }
  // Runs `change` under the lock whatever the generation (the stop's zeros).
  void run(const std::function<void()>& change) {
    std::lock_guard lock(mu_);
    change();
  }
  // The guard of the watcher of `generation`.
  CountsGuard guard(uint64_t generation) {
    return [self = shared_from_this(), generation](const std::function<void()>& change) {
      self->run_if_current(generation, change);
    };
  }

 private:
  std::mutex mu_;
  uint64_t current_ = 0;
};

struct ChatWatchState {
  Locked<std::optional<TaskHandle>> watch_task;
  // The same counters for every watcher and connection of the process.
  std::shared_ptr<UnreadCounts> counts = std::make_shared<UnreadCounts>();
  // Asks the open chat connection to read the unread summary again; a wake-up given while no
  // connection waits is kept for the next one.
  std::shared_ptr<WakeSignal> refresh = std::make_shared<WakeSignal>();
  // Which watcher may change the counters.
  std::shared_ptr<WatchGeneration> generation = std::make_shared<WatchGeneration>();
};

}  // namespace qz::online
