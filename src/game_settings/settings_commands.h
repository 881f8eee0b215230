// The game options' commands of the launcher page, each run at once on the main thread:
// - `load_settings_cmd` {channel}: the channel's settings (load_or_migrate_settings, which builds
//   and writes a first file when there is none) answered as `LoadSettingsAnswer`, the game options
//   and the crash-reporting switch (crash/crash_switch.h) with their members in this order:
//     {"game":{"window_mode":1,"screen_width":1280,"screen_height":720,"bgm":1,"fx_sound":1,
//      "visual_effect":1,"texture_quality":1},"enable_minidumps":false}
//   It has no failure of its own after its arguments and states.
// - `save_settings_cmd` {channel, game}: the game options replaced in the channel's settings file
//   (settings_change.h), everything else in it kept; null, or the write's text unchanged. The
//   command table reads "game" (settings.h) before the body runs, so a refused one touches
//   nothing.
#pragma once

#include "app/command_table.h"
#include "framework/invoke.h"
#include "game_settings/settings.h"

namespace qz::game_settings {

// The answer of `load_settings_cmd`.
framework::AnswerJson load_settings_answer(const GameSettings& game, bool enable_minidumps);

void register_settings_commands(app::CommandTable& table);

}  // namespace qz::game_settings
