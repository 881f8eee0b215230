// The chat watcher: while the player is signed in, one background task gets a chat access token,
// reads the unread summary once, holds the chat connection (online/chat_socket.h, its frames
// handled by online/chat_frames.h) until it ends, waits, and starts over. And its three commands,
// each answering null at once on the main thread:
// - `chat_watch_start` {realm}: under the task slot's lock, aborts the running watcher and spawns
//   a new one for `realm`; the counters keep their values until its summary arrives.
// - `chat_watch_stop`: under the slot's lock, aborts the watcher and empties the slot; then sets
//   the three counters to 0 and sends `chat_unread`.
// - `chat_refresh_unread`: wakes the refresh signal once (online/chat_watch_state.h).
//
// `chat_watch_task`'s pass, the retry delay d starting at one unit and the first pass at once:
// 1. a chat access token (auth/access_token.h) on the blocking pool; a failure sets
//    d = min(2d, cap) and goes straight to the wait;
// 2. the unread summary: on success the three counters are replaced and `chat_unread` is sent;
//    a failure changes nothing;
// 3. `run_chat_socket`: a clean end sets d to one unit, a failure d = min(2d, cap);
// 4. wait d.
// Failures are dropped: nothing of the watcher reaches a page but the counters.
//
// Threads: the commands run on the main thread; the watcher runs as one coroutine task of the
// runtime. Aborting it drops whatever it awaits (the connection closes without a close frame);
// its counter changes go through its generation's guard, so none comes after a stop or start.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/command_table.h"
#include "app/local_store.h"
#include "framework/app_handle.h"
#include "online/chat_socket.h"
#include "online/chat_watch_state.h"

namespace qz::online {

struct ChatWatchSettings {
  // The first delay and the delay after a clean end; each failure doubles it up to `retry_cap`.
  std::chrono::milliseconds retry_unit{1'000};
  std::chrono::milliseconds retry_cap{15'000};
  // The connection's settings (web API address, heartbeat, socket options, runtime); the runtime
  // also runs the watcher and its blocking calls.
  ChatSocketSettings socket;
};

// The delay after a failure: twice `delay`, at most `cap`.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds delay,
                                           std::chrono::milliseconds cap);

// The watcher loop; it never returns, it ends only when aborted.
boost::asio::awaitable<void> chat_watch_task(std::shared_ptr<framework::AppHandle> app,
                                             std::string realm,
                                             std::shared_ptr<UnreadCounts> counts,
                                             std::shared_ptr<WakeSignal> refresh,
                                             app::LocalStore store,
                                             CountsGuard guard,
                                             std::shared_ptr<const ChatWatchSettings> settings);

void register_chat_watch_commands(app::CommandTable& table, ChatWatchSettings settings);

}  // namespace qz::online
