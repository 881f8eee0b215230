// The eight managed states, one header for all: `LocalStore` ("db"), `PatcherState`
// ("patcher"), `HotkeysTarget` ("target"), `LogState` ("state" of the log query), `SteamState`
// ("steam"), `AuthState` ("auth" and "authState"), `ChatWatchState` ("watchState") and `AppState`
// ("state", and "game" of `maintenance_status`). The registry finds each by its type; the key
// only names it in the text for a state that is not registered.
//
// The states defined here hold what other subsystems fill: key bindings (HotkeysTarget), the
// shim log (LogState), the accounts (SteamState, AuthState) and the chat watcher
// (ChatWatchState). Each starts empty. Every field that changes after setup is behind its own
// lock or atomic; take one lock at a time, only to read, copy or replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/channel_arg.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "app/user_profile.h"
#include "base/locked.h"
#include "base/task_handle.h"
#include "base/wake_signal.h"

namespace qz::auth {
// Owned by the accounts: their build settings, the provider's configuration, the stored session
// and the running Steam client.
struct OidcSettings;
struct SteamAddresses;
struct OidcConfig;
struct Session;
struct SteamClient;
}  // namespace qz::auth

namespace qz::app {

// The channel whose key bindings the key-binding window edits; the public channel at start-up.
struct HotkeysTarget {
  Locked<ChannelArg> channel{public_channel()};
};

// One line of the game shim's log.
struct LogLine {
  uint64_t seq = 0;
  std::string time;
  uint32_t pid = 0;
  std::string level;
  std::string loc;
  std::string msg;
};

// The shim log shown in the log window: one session per opening of the viewer.
struct ShimLog {
  uint64_t session = 0;
  uint32_t game_pid = 0;
  bool running = false;
  std::string source;  // the log file's path
  std::deque<LogLine> lines;
  uint64_t next_seq = 0;
};

// The log query's state: a shared handle of the shim log, under one lock. Copies share it.
struct LogState {
  std::shared_ptr<Locked<ShimLog>> log = std::make_shared<Locked<ShimLog>>();
};

struct SteamState {
  // The Steam client slot, filled once by the thread "steam-callbacks" when the client is ready;
  // shared with that thread.
  std::shared_ptr<Locked<std::shared_ptr<auth::SteamClient>>> client_slot =
      std::make_shared<Locked<std::shared_ptr<auth::SteamClient>>>();
  std::shared_ptr<const http::Client> http;
  // The service's Steam endpoints, scrambled; set by the accounts' set-up.
  std::shared_ptr<const auth::SteamAddresses> addresses;
};

// The session slot of `AuthState` (auth/session_store.h says how it is kept).
struct SessionSlot {
  std::shared_ptr<const auth::Session> session;
  // Saves and clears that have ended.
  uint64_t generation = 0;
  // Saves and clears between the start of their store write and their slot update.
  uint32_t writers = 0;
  // Bumped whenever a save or clear starts while another is under way.
  uint64_t overlaps = 0;
};

struct AuthState {
  std::shared_ptr<const http::Client> http;
  // The provider's address, the client id, the scope and the resource names, scrambled; set by
  // the accounts' set-up.
  std::shared_ptr<const auth::OidcSettings> oidc;
  Locked<std::shared_ptr<const auth::OidcConfig>> oidc_config;
  Locked<SessionSlot> session;
  // Only ever replaced or emptied as a whole.
  Locked<std::optional<UserProfile>> profile_cache;
};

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

}  // namespace qz::app
