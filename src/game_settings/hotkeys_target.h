// `HotkeysTarget`, the managed state "target": the channel whose key bindings the key-binding
// window edits; the public channel at start-up, replaced whole each time the window is opened
// for a channel.
//
// Threads: the channel is behind its own lock; take it only to copy or replace the channel, never
// together with g_settings_lock and never across file or window work.
#pragma once

#include <filesystem>

#include "app/channel_arg.h"
#include "base/locked.h"

namespace qz::app {
struct PatcherState;
}  // namespace qz::app

namespace qz::game_settings {

struct HotkeysTarget {
  Locked<app::ChannelArg> channel{app::public_channel()};
};

// The game directory of the target's channel: the channel copied under the target's lock, then
// app::channel_game_dir with the lock released. Touches nothing on disk.
std::filesystem::path hotkeys_target_game_dir(const app::PatcherState& patcher,
                                              const HotkeysTarget& target);

}  // namespace qz::game_settings
