// The online services' commands, registered into a command table. So far, each a task of its own
// (so emblems asked for together are fetched side by side), all on `AuthState`'s HTTP client:
// - `feature_flags` {realm, sessionId}: the names of the enabled front-end toggles
//   (online/feature_flags.h).
// - `account_summary`: the player's account in each realm (online/accounts.h).
// - `account_emblem` {name, realm}: one character's emblem number (online/accounts.h).
// And the chat watcher's three commands, at once on the main thread (online/chat_watch.h).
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
  // The chat watcher's delays and connection settings; its web API address is `web_api_base`.
  ChatWatchSettings chat{};
};

// The built-in feature-flag key (the build setting QZ_FEATURE_FLAG_KEY), still scrambled.
Scrambled built_in_feature_flag_key();

void register_online_commands(app::CommandTable& table, OnlineSettings settings);

}  // namespace qz::online
