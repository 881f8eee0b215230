// The chat's unread counters, the one piece of chat state the pages see, and the event that shows
// them: `UnreadCounts` lives in `ChatWatchState` for the whole process, across watchers and
// connections; the watcher and the chat socket replace all three from a summary, the frame
// handler adds one, the stop command zeroes them, and each change is followed by
// `emit_chat_unread`.
//
// Threads: any thread. Each counter is one atomic on its own; no lock binds the three together.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "framework/app_handle.h"
#include "online/unread_summary.h"

namespace qz::online {

inline constexpr std::string_view kChatUnread = "chat_unread";

struct UnreadCounts {
  std::atomic<uint32_t> guild{0};
  std::atomic<uint32_t> pm{0};
  std::atomic<uint32_t> lobby{0};

  // Three plain stores that replace the values: lobby, guild, pm.
  void store(const SummaryCounts& counts);
  // Three stores of 0.
  void clear();
};

// Adds 1 to `counter`, wrapping from 4294967295 to 0.
inline void count_one(std::atomic<uint32_t>& counter) {
  counter.fetch_add(1);
}

// Runs `change`, a change of the counters followed by its `emit_chat_unread`, or drops it when
// the watcher making it is no longer the current one (online/chat_watch_state.h). An empty guard
// runs every change.
using CountsGuard = std::function<void(const std::function<void()>& change)>;
inline void guarded(const CountsGuard& guard, const std::function<void()>& change) {
  if (guard)
    guard(change);
  else
    change();
}

// Reads lobby, guild and pm, once each and in this order, and sends `chat_unread` with
// {"lobby":L,"guild":G,"pm":P}, its members in this order, to every page.
void emit_chat_unread(framework::AppHandle& app, const UnreadCounts& counts);

}  // namespace qz::online
