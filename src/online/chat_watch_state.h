// `ChatWatchState`, the managed state "watchState": the chat watcher's task and the unread
// counters it keeps. No watch task and every counter at zero at start-up.
//
// Threads: the task handle is behind its own lock; the counters are atomics; the refresh signal
// is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/locked.h"
#include "base/task_handle.h"
#include "base/wake_signal.h"

namespace qz::online {

// Unread chat messages: the lobby, guild rooms and private messages.
struct UnreadCounters {
  std::atomic<uint32_t> lobby{0};
  std::atomic<uint32_t> guild{0};
  std::atomic<uint32_t> pm{0};
};

struct ChatWatchState {
  Locked<std::optional<TaskHandle>> watch_task;
  std::shared_ptr<UnreadCounters> unread = std::make_shared<UnreadCounters>();
  // Asks the watch task to fetch the unread counts now.
  std::shared_ptr<WakeSignal> refresh = std::make_shared<WakeSignal>();
};

}  // namespace qz::online
