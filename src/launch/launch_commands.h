// The game's two commands:
// - `launch_game_cmd` {channel, token} (states "patcher", "state"): gathers the channel's game
//   directory, its settings (migrated on first use, even when the launcher then turns out busy),
//   the hashes of "quor.dat" and "quor_shim.dll" (game_file_sha1; empty when they fail), the
//   channel text (its name, else its path), the virtual file map path, the vault directory, the
//   sandbox decision, the verified map and whether it is a development channel without patching
//   (its trimmed path not "manifest.qzc", and noPatch); then claims the busy state launching
//   ("App is busy" otherwise, nothing launched and the token wiped), runs launch_game and leaves
//   the busy state idle, after a success and a failure alike. Answers null or the launch's text.
// - `send_global_message` {message} (state "state"): seals the text as a `GlobalMessage` under
//   the running game's link key and queues it for the link server: "Game IPC disconnected" while
//   no game is connected; "message too large for the game link: {} bytes (at most 8388570)" for
//   a text whose frame body would pass the link's limit; "channel closed" when the connection
//   ends while the message waits for room. The wait for room (the queue holds 32) is a
//   coroutine on the runtime; the call waits for it on the blocking pool, never on a worker.
//
// Threads: both run as tasks; the cells of `AppState` are each taken for one read or write.
#pragma once

#include <string>
#include <string_view>

#include "app/channel_arg.h"
#include "app/command_table.h"
#include "app/patcher_state.h"
#include "base/result.h"
#include "launch/launch_game.h"

namespace qz::launch {

// The longest text `send_global_message` takes.
inline constexpr size_t kMaxGlobalMessage = 8'388'570;

// The SHA-1 of `name` in the channel's game directory: the verified map's hash when `verified`
// holds a key equal to `name` (case-sensitive), else the file's, through the file layer beneath
// the game directory; or the file's error text.
Result<std::string> game_file_sha1(const app::PatcherState& patcher,
                                   const app::ChannelArg& channel,
                                   const app::PatchedHashes* verified,
                                   std::string_view name);

// Registers both bodies; they run with `environment`.
void register_launch_commands(app::CommandTable& table, LaunchEnvironment environment);

}  // namespace qz::launch
