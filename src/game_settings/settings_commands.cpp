#include "game_settings/settings_commands.h"

#include <string>

#include "app/channel_arg.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "crash/crash_switch.h"
#include "game_settings/migration.h"
#include "game_settings/settings_change.h"

namespace qz::game_settings {

namespace {

using framework::AnswerJson;

Result<AnswerJson> load_settings_cmd(app::ChannelArg channel,
                                     app::PatcherState& patcher,
                                     app::LocalStore& db) {
  const Settings settings = load_or_migrate_settings(app::channel_game_dir(patcher, channel));
  return load_settings_answer(settings.game, crash::read_enable_minidumps(db));
}

Result<AnswerJson> save_settings_cmd(app::ChannelArg channel,
                                     GameSettings game,
                                     app::PatcherState& patcher) {
  Result<void> saved = change_settings_file(app::channel_game_dir(patcher, channel),
                                            [&](Settings& settings) { settings.game = game; });
  if (!saved)
    return std::unexpected(std::move(saved.error()));
  return nullptr;
}

}  // namespace

AnswerJson load_settings_answer(const GameSettings& game, bool enable_minidumps) {
  AnswerJson fields = AnswerJson::object();
  for (const auto& [name, member] : kGameSettingsFields)
    fields[std::string(name)] = game.*member;
  return {{"game", std::move(fields)}, {"enable_minidumps", enable_minidumps}};
}

void register_settings_commands(app::CommandTable& table) {
  table.set(app::cmd::load_settings_cmd, load_settings_cmd);
  table.set(app::cmd::save_settings_cmd, save_settings_cmd);
}

}  // namespace qz::game_settings
