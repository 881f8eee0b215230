// The commands the application core serves itself, registered into a command table:
// `greet`, `get_busy_state`, `cancel_patch`, `toggle_market`, `toggle_leaderboard`, the
// preference commands (prefs_commands.cpp), the per-channel flag commands (channel_flags.cpp)
// and the window and folder commands (window_commands.cpp).
#pragma once

#include <string_view>

#include "app/command_table.h"

namespace qz::app {

// "Overlay feature is currently disabled": the answer of `toggle_market` and
// `toggle_leaderboard`.
inline constexpr std::string_view kOverlayDisabled = "Overlay feature is currently disabled";

void register_core_commands(CommandTable& table);
void register_pref_commands(CommandTable& table);
void register_flag_commands(CommandTable& table);
void register_window_commands(CommandTable& table);

}  // namespace qz::app
