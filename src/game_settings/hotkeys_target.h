// `HotkeysTarget`, the managed state "target": the channel whose key bindings the key-binding
// window edits; the public channel at start-up.
//
// Threads: the channel is behind its own lock; take it only to copy or replace the channel.
#pragma once

#include "app/channel_arg.h"
#include "base/locked.h"

namespace qz::game_settings {

struct HotkeysTarget {
  Locked<app::ChannelArg> channel{app::public_channel()};
};

}  // namespace qz::game_settings
