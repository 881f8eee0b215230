// `ChatWatchState`, the managed state "watchState": the chat watcher's task, the unread counters
// and the refresh signal. No watch task, every counter at zero and no refresh pending at start-up.
//
// Threads: the task handle is behind its own lock; the counters are atomics; the refresh signal
// is safe from any thread.
#pragma once

#include <memory>
#include <optional>

#include "base/locked.h"
#include "base/task_handle.h"
#include "base/wake_signal.h"
#include "online/unread_counts.h"

namespace qz::online {

struct ChatWatchState {
  Locked<std::optional<TaskHandle>> watch_task;
  // The same counters for every watcher and connection of the process.
  std::shared_ptr<UnreadCounts> counts = std::make_shared<UnreadCounts>();
  // Asks the open chat connection to read the unread summary again; a wake-up given while no
  // connection waits is kept for the next one.
  std::shared_ptr<WakeSignal> refresh = std::make_shared<WakeSignal>();
};

}  // namespace qz::online
