// The key-binding page's commands, each run at once on the main thread. None takes a channel:
// they work on the channel of `HotkeysTarget` (hotkeys_target.h) as it is when they run.
// - `load_hotkeys_cmd`: the key bindings of the target's game directory (load_or_migrate_settings,
//   which builds and writes a first file when there is none) in the JSON form of hotkeys.h. No
//   failure of its own.
// - `save_hotkeys_cmd` {hotkeys}: the key bindings replaced in the target's settings file
//   (settings_change.h), everything else in it kept; null, or the write's text unchanged. The
//   command table reads "hotkeys" by the rules of hotkeys.h before the body runs, so a refused
//   one touches nothing: "invalid args `hotkeys` for command `save_hotkeys_cmd`: <cause>".
// - `default_hotkeys_cmd`: the default key bindings in the JSON form; reads no state, no file.
// - `hotkey_meta_cmd`: `HotkeyMeta`, what the page shows beside the bindings, compact and with
//   its members in this order:
//     {"editable":[{"name":"stunattack","display":"Stun Attack"},...],
//      "scancodes":[{"code":1,"label":"Esc"},...],"channel":"Public"}
//   "editable" the rows of HOTKEY_SLOTS with a display label, "scancodes" every row of
//   SCANCODE_LABELS, "channel" the target's channel name.
// And `open_hotkeys_window` (hotkeys_window.h), registered with them.
#pragma once

#include <string_view>

#include "app/command_table.h"
#include "framework/invoke.h"
#include "game_settings/hotkeys.h"

namespace qz::game_settings {

// The key bindings in the JSON form, as an answer.
framework::AnswerJson hotkeys_answer(const Hotkeys& hotkeys);

// The answer of `hotkey_meta_cmd` for the channel named `channel`.
framework::AnswerJson hotkey_meta_answer(std::string_view channel);

void register_hotkeys_commands(app::CommandTable& table);

}  // namespace qz::game_settings
