// The settings records as command arguments: read strictly by the command table once a body is
// registered for their commands.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "framework/test_app.h"
#include "game_settings/hotkeys_target.h"
#include "game_settings/settings.h"
#include "game_settings/test_support.h"
#include "testing/temp_dir.h"

namespace qz::game_settings {
namespace {

using nlohmann::json;

std::string invalid_game(std::string_view cause) {
  return "invalid args `game` for command `save_settings_cmd`: " + std::string(cause);
}
std::string invalid_hotkeys_arg(std::string_view cause) {
  return "invalid args `hotkeys` for command `save_hotkeys_cmd`: " + std::string(cause);
}

TEST(SettingsArgs, GameIsReadStrictly) {
  struct Case {
    json args;
    Result<GameSettings> expected;
  };
  const Case cases[] = {
      {{{"game", {{"screen_width", 1920}}}}, GameSettings{.screen_width = 1920}},
      {{{"game", {{"Screen_Width", 1920}, {"other", "x"}}}}, GameSettings()},
      {{{"game", {2, 1920, 1080}}},
       GameSettings{.window_mode = 2, .screen_width = 1920, .screen_height = 1080}},
      {{{"game", {0, 1, 2, 3, 4, 5, 4294967295u}}}, GameSettings{0, 1, 2, 3, 4, 5, 4294967295u}},
      {{{"game", json::array()}}, GameSettings()},
      {{{"game", {1, 2, 3, 4, 5, 6, 7, 8}}},
       fail(invalid_game("invalid length 8, expected fewer elements in array"))},
      {{{"game", {{"bgm", -1}}}}, fail(invalid_game("invalid value: integer `-1`, expected u32"))},
      {{{"game", {{"bgm", 4294967296u}}}},
       fail(invalid_game("invalid value: integer `4294967296`, expected u32"))},
      {{{"game", {{"bgm", 1.5}}}},
       fail(invalid_game("invalid type: floating point `1.5`, expected u32"))},
      {{{"game", {{"bgm", "1"}}}}, fail(invalid_game("invalid type: string \"1\", expected u32"))},
      {{{"game", {{"bgm", nullptr}}}}, fail(invalid_game("invalid type: null, expected u32"))},
      {{{"game", nullptr}}, fail(invalid_game("invalid type: null, expected struct GameSettings"))},
      {{{"game", "x"}},
       fail(invalid_game("invalid type: string \"x\", expected struct GameSettings"))},
      {{{"game", 5}},
       fail(invalid_game("invalid type: integer `5`, expected struct GameSettings"))},
      {{{"channel", json::object()}},
       fail(invalid_game("command save_settings_cmd missing required key game"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_arg<GameSettings>(CallArgs{"save_settings_cmd", &c.args}, "game"), c.expected)
        << c.args.dump();
  }
}

TEST(SettingsArgs, HotkeysAreReadStrictly) {
  Hotkeys changed;
  changed.slots[11] = 2;  // help
  const json args[] = {{{"hotkeys", {{"help", 2}, {"reserved_0", 9}}}},
                       {{"hotkeys", {{"help", 1.5}}}},
                       {{"hotkeys", nullptr}},
                       json::object()};
  const Result<Hotkeys> expected[] = {
      changed,
      fail(invalid_hotkeys_arg("invalid type: floating point `1.5`, expected u32")),
      fail(invalid_hotkeys_arg("invalid type: null, expected struct Hotkeys")),
      fail(invalid_hotkeys_arg("command save_hotkeys_cmd missing required key hotkeys")),
  };
  for (size_t i = 0; i < std::size(args); ++i) {
    EXPECT_EQ(read_arg<Hotkeys>(CallArgs{"save_hotkeys_cmd", &args[i]}, "hotkeys"), expected[i])
        << args[i].dump();
  }
}

// Through the command table: a registered body gets the records read, and never runs when they
// cannot be read.
TEST(SettingsArgs, RegisteredBodiesGetTheRecordsRead) {
  TempDir dir;
  Result<app::LocalStore> store = app::open_local_store(dir.path());
  ASSERT_TRUE(store) << store.error();
  auto app = framework::TestApp::create();
  app->states().manage(app::new_patcher_state(dir.path(), dir.path(), nullptr, *store));
  app->states().manage(HotkeysTarget{});
  app::CommandTable table;
  std::optional<GameSettings> game;
  std::optional<Hotkeys> hotkeys;
  table.set(app::cmd::save_settings_cmd,
            [&](app::ChannelArg, GameSettings read, app::PatcherState&) -> Result<json> {
              game = read;
              return nullptr;
            });
  table.set(app::cmd::save_hotkeys_cmd,
            [&](app::PatcherState&, HotkeysTarget&, Hotkeys read) -> Result<json> {
              hotkeys = read;
              return nullptr;
            });
  auto call = [&](size_t row, std::string command, json args) -> Result<json> {
    auto answer = table.handler(row)(app->call(std::move(command), std::move(args)).invoke);
    if (!answer)
      return fail(std::move(answer.error()));
    return json(std::get<framework::AnswerJson>(std::move(*answer)));
  };
  const json channel = {{"path", "manifest.qzc"}};

  EXPECT_EQ(call(app::cmd::save_settings_cmd.index, "save_settings_cmd",
                 {{"channel", channel}, {"game", {1, 2, 3, 4, 5, 6, 7, 8}}}),
            Result<json>(fail(invalid_game("invalid length 8, expected fewer elements in array"))));
  EXPECT_EQ(
      call(app::cmd::save_hotkeys_cmd.index, "save_hotkeys_cmd", {{"hotkeys", {{"help", 1.5}}}}),
      Result<json>(fail(invalid_hotkeys_arg("invalid type: floating point `1.5`, expected u32"))));
  EXPECT_FALSE(game);
  EXPECT_FALSE(hotkeys);

  EXPECT_EQ(call(app::cmd::save_settings_cmd.index, "save_settings_cmd",
                 {{"channel", channel}, {"game", {{"bgm", 0}}}}),
            Result<json>(nullptr));
  EXPECT_EQ(game, GameSettings{.bgm = 0});
  EXPECT_EQ(call(app::cmd::save_hotkeys_cmd.index, "save_hotkeys_cmd", {{"hotkeys", {7, 8}}}),
            Result<json>(nullptr));
  Hotkeys expected;
  expected.slots[0] = 7;
  expected.slots[1] = 8;
  EXPECT_EQ(hotkeys, expected);
}

}  // namespace
}  // namespace qz::game_settings
