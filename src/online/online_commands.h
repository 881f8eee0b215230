// The online services' commands, registered into a command table. So far, each a task of its own
// (so emblems asked for together are fetched side by side), all on `AuthState`'s HTTP client:
// - `feature_flags` {realm, sessionId}: the names of the enabled front-end toggles
//   (online/feature_flags.h).
// - `account_summary`: the player's account in each realm (online/accounts.h).
// - `account_emblem` {name, realm}: one character's emblem number (online/accounts.h).
// - `maintenance_status` {channel}: the channel's maintenance switch and notice
//   (online/maintenance.h).
// - `open_chat_window` {options}: the chat window (online/chat_window.h).
// And, at once on the main thread, the chat watcher's three commands (online/chat_watch.h) and
// the chat window's `close_chat_window` and `chat_window_select` (online/chat_window.h).
#pragma once

#include <string>

#include "app/command_table.h"
#include "base/scrambled.h"
#include "online/chat_watch.h"

namespace qz::online {

struct OnlineSettings {
  // The service's web API address without a trailing '/' (the build setting QZ_WEB_API_URL in the
  // launcher; a local peer in tests).
  std::string web_api_base;
  // The feature-flag client key, scrambled until the request that sends it.
  Scrambled feature_flag_key;
  // The chat page for the chat window (the build setting QZ_CHAT_PAGE_URL), scrambled until a
  // window is made.
  Scrambled chat_page_url{};
  // The chat watcher's delays and connection settings; its web API address is `web_api_base`.
  ChatWatchSettings chat{};
};

// The built-in feature-flag key (the build setting QZ_FEATURE_FLAG_KEY), still scrambled.
Scrambled built_in_feature_flag_key();
// The built-in chat page address (the build setting QZ_CHAT_PAGE_URL), still scrambled.
Scrambled built_in_chat_page_url();

void register_online_commands(app::CommandTable& table, OnlineSettings settings);

}  // namespace qz::online
