#include "game_settings/hotkeys_commands.h"

#include <string>
#include <utility>

#include "app/patcher_state.h"
#include "game_settings/hotkeys_target.h"
#include "game_settings/hotkeys_window.h"
#include "game_settings/migration.h"
#include "game_settings/settings_change.h"

namespace qz::game_settings {

namespace {

using framework::AnswerJson;

Result<AnswerJson> load_hotkeys_cmd(app::PatcherState& patcher, HotkeysTarget& target) {
  return hotkeys_answer(load_or_migrate_settings(hotkeys_target_game_dir(patcher, target)).hotkeys);
}

Result<AnswerJson> save_hotkeys_cmd(app::PatcherState& patcher,
                                    HotkeysTarget& target,
                                    Hotkeys hotkeys) {
  Result<void> saved =
      change_settings_file(hotkeys_target_game_dir(patcher, target),
                           [&](Settings& settings) { settings.hotkeys = hotkeys; });
  if (!saved)
    return std::unexpected(std::move(saved.error()));
  return nullptr;
}

Result<AnswerJson> default_hotkeys_cmd() {
  return hotkeys_answer(Hotkeys());
}

Result<AnswerJson> hotkey_meta_cmd(HotkeysTarget& target) {
  const std::string channel = target.channel.with([](const app::ChannelArg& c) { return c.name; });
  return hotkey_meta_answer(channel);
}

}  // namespace

AnswerJson hotkeys_answer(const Hotkeys& hotkeys) {
  AnswerJson out = AnswerJson::object();
  for (size_t field = 0; field < kHotkeyFieldCount; ++field)
    out[std::string(kHotkeyFieldNames[field])] = hotkeys.slots[kHotkeyFieldSlots[field]];
  return out;
}

AnswerJson hotkey_meta_answer(std::string_view channel) {
  AnswerJson editable = AnswerJson::array();
  for (const HotkeySlot& slot : HOTKEY_SLOTS) {
    if (!slot.display.empty())
      editable.push_back({{"name", slot.name}, {"display", slot.display}});
  }
  AnswerJson scancodes = AnswerJson::array();
  for (const ScancodeLabel& key : SCANCODE_LABELS)
    scancodes.push_back({{"code", key.code}, {"label", key.label}});
  AnswerJson out = AnswerJson::object();
  out["editable"] = std::move(editable);
  out["scancodes"] = std::move(scancodes);
  out["channel"] = channel;
  return out;
}

void register_hotkeys_commands(app::CommandTable& table) {
  table.set(app::cmd::load_hotkeys_cmd, load_hotkeys_cmd);
  table.set(app::cmd::save_hotkeys_cmd, save_hotkeys_cmd);
  table.set(app::cmd::default_hotkeys_cmd, default_hotkeys_cmd);
  table.set(app::cmd::hotkey_meta_cmd, hotkey_meta_cmd);
  table.set(app::cmd::open_hotkeys_window, open_hotkeys_window);
}

}  // namespace qz::game_settings
