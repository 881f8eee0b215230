// `open_hotkeys_window` {channel}, a task on the runtime's workers: points `HotkeysTarget` at the
// channel and shows the key-binding window for it. At most one such window exists:
// - the target is replaced whole (name, path and switches) first, under its lock, so it changes
//   even when no window can be made;
// - when the window "hotkeys" is open, every listener gets the event `hotkeys-target-changed`
//   with a null payload (the page then loads the new channel's bindings) and the window gets the
//   focus; failures of both are ignored;
// - otherwise the window of kHotkeysWindow is made. A refusal answers the framework's text,
//   unless another call made the window meanwhile: that one is then re-targeted as above.
// Answers null. A "channel" that cannot be read rejects the call before the body runs, with the
// target left as it was.
//
// Threads: holds the target's lock only to replace the channel, never while it asks for windows.
#pragma once

#include <string_view>

#include "app/channel_arg.h"
#include "app/command_table.h"
#include "framework/invoke.h"
#include "framework/window.h"

namespace qz::game_settings {

struct HotkeysTarget;

inline constexpr std::string_view kHotkeysWindowLabel = "hotkeys";
inline constexpr std::string_view kHotkeysTargetChanged = "hotkeys-target-changed";

// The key-binding window: the page "/hotkeys", 560 x 760 logical pixels (at least 420 x 400),
// not resizable by the player, above other windows.
framework::WindowConfig hotkeys_window_config();

Result<framework::AnswerJson> open_hotkeys_window(const app::AppRef& app,
                                                  app::ChannelArg channel,
                                                  HotkeysTarget& target);

}  // namespace qz::game_settings
