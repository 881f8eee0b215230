// The game options' commands through the dispatcher, on a real store and real files, with the
// game's registry values in a Wine prefix written by hand.
#include "game_settings/settings_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/sealed_partition.h"
#include "crash/crash_switch.h"
#include "game_settings/migration.h"
#include "game_settings/settings_change.h"
#include "game_settings/settings_file.h"
#include "game_settings/test_support.h"
#include "game_settings/tomllib_peer.h"
#include "testing/environment.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using test::read_file;
using test::write_file;

constexpr std::string_view kDefaultAnswer =
    R"({"game":{"window_mode":1,"screen_width":1280,"screen_height":720,"bgm":1,"fx_sound":1,)"
    R"("visual_effect":1,"texture_quality":1},"enable_minidumps":false})";

const json kPublic = {{"path", "manifest.qzc"}};
const json kBeta = {{"name", "Beta Test"}, {"path", "beta.qzc"}};

std::string invalid_game(std::string_view cause) {
  return "invalid args `game` for command `save_settings_cmd`: " + std::string(cause);
}

class SettingsCommandsTest : public app::testing::CoreFixture {
 protected:
  SettingsCommandsTest() {
    register_settings_commands(table);
    fs::create_directories(prefix);
  }

  // The game's per-user registry key in the prefix, holding `values` (lines of user.reg).
  void user_values(std::string_view values) {
    std::string key(game_registry_keys().user);
    std::string escaped;
    for (char c : key)
      escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    write_file(prefix / "user.reg",
               "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\n\n[" + escaped +
                   "] 1700000000\n" + std::string(values));
  }

  // The answer's text as the page gets it.
  std::string load_text(const json& channel) {
    auto answer = begin("load_settings_cmd", json{{"channel", channel}})->wait();
    if (!answer)
      return "<no answer>";
    return (answer->ok ? "" : "rejected: ") + answer->text;
  }
  Answer save(const json& args) { return call("save_settings_cmd", args); }

  const fs::path prefix = dir / "prefix";
  test::ScopedEnv wine_prefix{"WINEPREFIX", prefix.string()};
  const fs::path public_dir = dir / "Quor";
  const fs::path beta_dir = dir / "Quor-Beta_Test";
};

TEST_F(SettingsCommandsTest, LoadAnswersTheGameOptionsInTheirOrderWithTheSwitch) {
  EXPECT_EQ(load_text(kPublic), kDefaultAnswer);
  EXPECT_TRUE(fs::is_regular_file(public_dir / "Settings" / "settings.toml"));

  ASSERT_TRUE(app::store_put_sealed(store.config, kv::bytes_of(crash::kEnableMinidumpsKey),
                                    kv::bytes_of("1")));
  Settings changed = *read_settings_file(public_dir);
  changed.game = {.window_mode = 2, .screen_width = 4294967295u, .bgm = 0};
  ASSERT_TRUE(write_settings_file(public_dir, changed));
  EXPECT_EQ(load_text(kPublic),
            R"({"game":{"window_mode":2,"screen_width":4294967295,"screen_height":720,"bgm":0,)"
            R"("fx_sound":1,"visual_effect":1,"texture_quality":1},"enable_minidumps":true})");

  // Garbage under the switch's key reads as off.
  ASSERT_TRUE(store.config.partition.put(kv::bytes_of(crash::kEnableMinidumpsKey),
                                         kv::bytes_of("not sealed")));
  EXPECT_TRUE(load_text(kPublic).ends_with(R"(,"enable_minidumps":false})"));
}

TEST_F(SettingsCommandsTest, AFirstLoadBuildsTheChannelsDirectoryFromTheRegistry) {
  user_values("\"Screen Height\"=dword:00000384\n\"Xmog\"=dword:00000007\n");
  ASSERT_FALSE(fs::exists(beta_dir));
  EXPECT_EQ(load_text(kBeta),
            R"({"game":{"window_mode":1,"screen_width":1280,"screen_height":900,"bgm":1,)"
            R"("fx_sound":1,"visual_effect":1,"texture_quality":1},"enable_minidumps":false})");
  Settings expected;
  expected.registry = default_registry();
  expected.registry["Xmog"] = 7u;
  expected.game.screen_height = 900;
  EXPECT_EQ(read_settings_file(beta_dir), expected);
}

TEST_F(SettingsCommandsTest, SaveReplacesTheGameOptionsAndKeepsEverythingElse) {
  Settings before;
  before.game = {3, 3, 3, 3, 3, 3, 3};
  before.hotkeys.slots[1] = 99;
  before.registry = {{"Help", std::string("kept")}, {"Xmog", 5u}};
  before.raw_settings["graphics"] = {{"gamma", -2}};
  ASSERT_TRUE(write_settings_file(public_dir, before));

  const std::pair<json, GameSettings> cases[] = {
      {{{"screen_width", 1920}}, {.screen_width = 1920}},
      {{{"Screen_Width", 1920}}, {}},
      {{2, 1920, 1080}, {.window_mode = 2, .screen_width = 1920, .screen_height = 1080}},
      {{0, 1, 2, 3, 4, 5, 4294967295u}, {0, 1, 2, 3, 4, 5, 4294967295u}},
      {{{"texture_quality", 0}, {"bgm", 0}, {"other", "x"}}, {.bgm = 0, .texture_quality = 0}},
  };
  std::vector<std::pair<fs::path, Settings>> written;
  for (const auto& [game, expected_game] : cases) {
    EXPECT_EQ(save({{"channel", kPublic}, {"game", game}}), resolved(nullptr)) << game.dump();
    Settings expected = before;
    expected.game = expected_game;
    EXPECT_EQ(read_settings_file(public_dir), expected) << game.dump();
    const fs::path copy = dir / ("written_" + std::to_string(written.size()) + ".toml");
    fs::copy_file(public_dir / "Settings" / "settings.toml", copy);
    written.emplace_back(copy, expected);
  }
  testing::expect_tomllib_reads(written);
}

TEST_F(SettingsCommandsTest, ARefusedSaveTouchesNothing) {
  ASSERT_EQ(load_text(kPublic), kDefaultAnswer);
  const fs::path file = public_dir / "Settings" / "settings.toml";
  const std::string kept = read_file(file);
  const std::pair<json, std::string> cases[] = {
      {{{"game", {1, 2, 3, 4, 5, 6, 7, 8}}},
       invalid_game("invalid length 8, expected fewer elements in array")},
      {{{"game", {{"bgm", -1}}}}, invalid_game("invalid value: integer `-1`, expected u32")},
      {{{"game", {{"bgm", 4294967296u}}}},
       invalid_game("invalid value: integer `4294967296`, expected u32")},
      {{{"game", {{"bgm", 1.5}}}},
       invalid_game("invalid type: floating point `1.5`, expected u32")},
      {{{"game", {{"bgm", "1"}}}}, invalid_game("invalid type: string \"1\", expected u32")},
      {{{"game", nullptr}}, invalid_game("invalid type: null, expected struct GameSettings")},
      {{{"game", true}},
       invalid_game("invalid type: boolean `true`, expected struct GameSettings")},
      {json::object(), invalid_game("command save_settings_cmd missing required key game")},
  };
  for (const auto& [args, error] : cases) {
    for (const json& channel : {kPublic, kBeta}) {
      json call_args = args;
      call_args["channel"] = channel;
      EXPECT_EQ(save(call_args), rejected(error)) << call_args.dump();
    }
    EXPECT_EQ(read_file(file), kept) << args.dump();
    EXPECT_FALSE(fs::exists(beta_dir)) << "a fresh channel's directory is not even made";
  }
}

TEST_F(SettingsCommandsTest, AFirstSaveMigratesBeforeItWrites) {
  user_values("\"Screen Height\"=dword:00000384\n\"Xmog\"=dword:00000007\n");
  EXPECT_EQ(save({{"channel", kBeta}, {"game", {{"bgm", 0}}}}), resolved(nullptr));
  Settings expected;
  expected.registry = default_registry();
  expected.registry["Xmog"] = 7u;
  expected.game.bgm = 0;  // the registry's screen height is not what the page sent
  EXPECT_EQ(read_settings_file(beta_dir), expected);
}

TEST_F(SettingsCommandsTest, AFailedWriteAnswersTheSystemsTextAndKeepsTheFile) {
  ASSERT_EQ(load_text(kPublic), kDefaultAnswer);
  const fs::path folder = public_dir / "Settings";
  const std::string kept = read_file(folder / "settings.toml");
  fs::create_directories(folder / "settings.toml.tmp" / "inside");
  EXPECT_EQ(save({{"channel", kPublic}, {"game", {{"bgm", 0}}}}),
            rejected("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(folder / "settings.toml"), kept);
}

TEST(SettingsChange, AnUnreadableFileIsKeptAsideAndTheChangeStartsFromTheDefaults) {
  TempDir base;
  const fs::path game_dir = base / "Quor";
  const fs::path folder = settings_dir(game_dir);
  fs::create_directories(folder);
  const std::string unreadable = "[game]\nscreen_width = \"big\"\n";
  const auto set_bgm = [](Settings& settings) { settings.game.bgm = 0; };

  // Where keeping it aside fails, nothing is written.
  write_file(folder / "settings.toml", unreadable);
  fs::create_directories(folder / "settings.toml.bak" / "inside");
  EXPECT_EQ(rewrite_settings_file(game_dir, set_bgm),
            Result<void>(fail("Is a directory (os error 21)")));
  EXPECT_EQ(read_file(folder / "settings.toml"), unreadable);

  fs::remove_all(folder / "settings.toml.bak");
  EXPECT_EQ(rewrite_settings_file(game_dir, set_bgm), Result<void>());
  EXPECT_EQ(read_file(folder / "settings.toml.bak"), unreadable);
  Settings expected;
  expected.game.bgm = 0;
  EXPECT_EQ(read_settings_file(game_dir), expected);
}

}  // namespace
}  // namespace qz::game_settings
