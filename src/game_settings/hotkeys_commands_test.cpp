// The key-binding commands and the key-binding window through the dispatcher, on a real store and
// real files, with the framework's in-process test app for the windows and events.
#include "game_settings/hotkeys_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/core_test_fixture.h"
#include "game_settings/hotkeys_target.h"
#include "game_settings/hotkeys_window.h"
#include "game_settings/migration.h"
#include "game_settings/settings_commands.h"
#include "game_settings/settings_file.h"
#include "game_settings/test_support.h"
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

const json kServer1 = {{"name", "Test Server 1"}, {"path", "ts1.qzc"}, {"sandbox", true}};

std::string invalid_hotkeys(std::string_view cause) {
  return "invalid args `hotkeys` for command `save_hotkeys_cmd`: " + std::string(cause);
}
std::string invalid_channel(std::string_view cause) {
  return "invalid args `channel` for command `open_hotkeys_window`: " + std::string(cause);
}

void manage_states(framework::AppHandle& on, app::LocalStore store, app::PatcherState patcher) {
  app::testing::manage_core_states(on, std::move(store), std::move(patcher));
  on.states().manage(HotkeysTarget{});
}

class HotkeysCommandsTest : public app::testing::CoreFixture {
 protected:
  HotkeysCommandsTest() : CoreFixture(manage_states) {
    register_settings_commands(table);
    register_hotkeys_commands(table);
    fs::create_directories(prefix);
  }

  // The answer's text as the page gets it, "rejected: <text>" for a refusal.
  std::string text_of(const std::shared_ptr<framework::TestCall>& record) {
    auto answer = record->wait();
    if (!answer)
      return "<no answer>";
    return answer->ok ? answer->text : "rejected: " + answer->value.get<std::string>();
  }
  std::string answer_text(const std::string& command, json args = json::object()) {
    return text_of(begin(command, std::move(args)));
  }
  // A call whose arguments come as the page's request text.
  std::string answer_of_text(const std::string& command, std::string_view args) {
    auto call = app->call_text(command, args);
    framework::InvokeRouter router([](std::string_view, std::string_view,
                                      const framework::PageOrigin&) -> Result<void> { return {}; },
                                   handler());
    router.route(std::move(call.invoke), framework::CallContext{{true, "qz://localhost/"}, "1"});
    return text_of(call.record);
  }
  Answer save(json hotkeys) {
    return call("save_hotkeys_cmd", json{{"hotkeys", std::move(hotkeys)}});
  }
  Answer open(json channel) {
    return call("open_hotkeys_window", json{{"channel", std::move(channel)}});
  }
  app::ChannelArg target() { return managed<HotkeysTarget>().channel.get(); }
  std::string settings_text(const fs::path& game_dir) {
    return read_file(game_dir / "Settings" / "settings.toml");
  }
  size_t target_events() { return payloads(kHotkeysTargetChanged).size(); }

  const fs::path prefix = dir / "prefix";
  test::ScopedEnv wine_prefix{"WINEPREFIX", prefix.string()};
  const fs::path public_dir = dir / "Quor";
  const fs::path server1_dir = dir / "Quor-Test_Server_1";
};

TEST_F(HotkeysCommandsTest, MetaAndDefaultsAreTheTablesInTheirOrder) {
  const std::string meta = testing::fixture("hotkey_meta_public.json");
  const std::string defaults = testing::fixture("default_hotkeys.json");
  EXPECT_EQ(answer_text("hotkey_meta_cmd"), meta);
  EXPECT_EQ(answer_text("default_hotkeys_cmd"), defaults);
  // Only the channel follows the target; the defaults never do.
  ASSERT_EQ(open(kServer1), resolved(nullptr));
  std::string retargeted = meta;
  retargeted.replace(retargeted.rfind("\"Public\""), 8, "\"Test Server 1\"");
  EXPECT_EQ(answer_text("hotkey_meta_cmd"), retargeted);
  EXPECT_EQ(answer_text("default_hotkeys_cmd"), defaults);
  EXPECT_FALSE(fs::exists(public_dir / "Settings")) << "neither reads nor writes a file";
  EXPECT_FALSE(fs::exists(server1_dir));
}

TEST_F(HotkeysCommandsTest, AFirstLoadMigratesThePublicDirectory) {
  const fs::path folder = public_dir / "Settings";
  fs::create_directories(folder);
  write_file(folder / "hotkeys.txt", "3\n44\n");
  write_file(folder / "hotkeys.toml", "upper = 45\nhelp = 300\n");
  Hotkeys expected;
  expected.slots[2] = 45;
  expected.slots[11] = 300;
  EXPECT_EQ(answer_text("load_hotkeys_cmd"), hotkeys_json(expected));
  EXPECT_FALSE(fs::exists(folder / "hotkeys.toml"));
  ASSERT_TRUE(read_settings_file(public_dir));
  EXPECT_EQ(read_settings_file(public_dir)->hotkeys, expected);

  // Later loads read the file.
  Settings changed = *read_settings_file(public_dir);
  changed.hotkeys.slots[0] = 4294967295u;
  ASSERT_TRUE(write_settings_file(public_dir, changed));
  EXPECT_EQ(answer_text("load_hotkeys_cmd"), hotkeys_json(changed.hotkeys));
}

TEST_F(HotkeysCommandsTest, SaveReplacesTheBindingsOnlyFieldsNotGivenAtTheirDefaults) {
  Settings before;
  before.game = {2, 3, 4, 5, 6, 7, 8};
  before.hotkeys.slots[1] = 99;
  before.hotkeys.slots[51] = 98;
  before.registry = {{"Help", std::string("kept")}, {"Xmog", 5u}};
  before.raw_settings["graphics"] = {{"gamma", -2}};
  ASSERT_TRUE(write_settings_file(public_dir, before));

  Hotkeys partial;
  partial.slots[2] = 7;  // upper; stunattack and dead_camera_minus go back to their defaults
  Hotkeys positional;
  positional.slots[0] = 7;
  positional.slots[1] = 8;
  Hotkeys odd;
  odd.slots[1] = 4294967295u;
  odd.slots[2] = 300;
  odd.slots[3] = 300;
  const std::pair<json, Hotkeys> cases[] = {
      {json::object(), Hotkeys()},
      {{{"upper", 7}, {"reserved_0", 9}, {"Stunattack", 1}}, partial},
      {{7, 8}, positional},
      {{{"stunattack", 4294967295u}, {"upper", 300}, {"ion", 300}}, odd},
      {json::parse(testing::fixture("default_hotkeys.json")), Hotkeys()},
  };
  for (const auto& [hotkeys, expected_hotkeys] : cases) {
    EXPECT_EQ(save(hotkeys), resolved(nullptr)) << hotkeys.dump();
    Settings expected = before;
    expected.hotkeys = expected_hotkeys;
    EXPECT_EQ(read_settings_file(public_dir), expected) << hotkeys.dump();
    EXPECT_EQ(answer_text("load_hotkeys_cmd"), hotkeys_json(expected_hotkeys));
  }
}

TEST_F(HotkeysCommandsTest, AFirstSaveMigratesBeforeItWrites) {
  fs::create_directories(public_dir / "Settings");
  write_file(public_dir / "Settings" / "registry.json", R"({"Screen Width": 1600, "Xmog": 2})");
  ASSERT_EQ(save({{"help", 60}}), resolved(nullptr));
  Settings expected;
  expected.game.screen_width = 1600;
  expected.registry = default_registry();
  expected.registry["Xmog"] = 2u;
  expected.hotkeys.slots[11] = 60;
  EXPECT_EQ(read_settings_file(public_dir), expected);
  EXPECT_FALSE(fs::exists(public_dir / "Settings" / "registry.json"));
}

TEST_F(HotkeysCommandsTest, ARefusedSaveTouchesNothing) {
  ASSERT_EQ(save({{"help", 60}}), resolved(nullptr));
  const std::string kept = settings_text(public_dir);
  const json too_long = json(std::vector<int>(48, 1));
  const std::pair<json, std::string> cases[] = {
      {{{"stunattack", -1}}, invalid_hotkeys("invalid value: integer `-1`, expected u32")},
      {{{"stunattack", 4294967296u}},
       invalid_hotkeys("invalid value: integer `4294967296`, expected u32")},
      {{{"stunattack", 1.5}}, invalid_hotkeys("invalid type: floating point `1.5`, expected u32")},
      {{{"stunattack", "x"}}, invalid_hotkeys("invalid type: string \"x\", expected u32")},
      {too_long, invalid_hotkeys("invalid length 48, expected fewer elements in array")},
      {nullptr, invalid_hotkeys("invalid type: null, expected struct Hotkeys")},
      {"x", invalid_hotkeys("invalid type: string \"x\", expected struct Hotkeys")},
  };
  for (const auto& [hotkeys, error] : cases) {
    EXPECT_EQ(save(hotkeys), rejected(error)) << hotkeys.dump();
    EXPECT_EQ(settings_text(public_dir), kept) << hotkeys.dump();
  }
  EXPECT_EQ(call("save_hotkeys_cmd", json::object()),
            rejected(invalid_hotkeys("command save_hotkeys_cmd missing required key hotkeys")));

  // A key the request's text gives twice, as the page bridge reads it.
  EXPECT_EQ(answer_of_text("save_hotkeys_cmd", R"({"hotkeys":{"stunattack":5,"stunattack":6}})"),
            "rejected: " + invalid_hotkeys("duplicate field `stunattack`"));
  EXPECT_EQ(answer_of_text("save_hotkeys_cmd", R"({"hotkeys":{"reserved_0":5,"reserved_0":6}})"),
            "null")
      << "a key that names no field is skipped however often it comes";
  EXPECT_EQ(answer_of_text("save_hotkeys_cmd",
                           R"({"hotkeys":{"stunattack":5},"hotkeys":{"stunattack":6}})"),
            "rejected: " + invalid_hotkeys("duplicate field `hotkeys`"))
      << "nor may the argument itself come twice";
  EXPECT_EQ(read_settings_file(public_dir)->hotkeys, Hotkeys());
}

TEST_F(HotkeysCommandsTest, AFailedWriteAnswersTheSystemsTextAndKeepsTheFile) {
  ASSERT_EQ(save({{"help", 60}}), resolved(nullptr));
  const std::string kept = settings_text(public_dir);
  fs::create_directories(public_dir / "Settings" / "settings.toml.tmp" / "inside");
  EXPECT_EQ(save({{"help", 61}}), rejected("Is a directory (os error 21)"));
  EXPECT_EQ(settings_text(public_dir), kept);
}

TEST_F(HotkeysCommandsTest, LoadAndSaveFollowTheTargetWhenTheyRun) {
  ASSERT_EQ(answer_text("load_hotkeys_cmd"), testing::fixture("default_hotkeys.json"));
  const std::string public_kept = settings_text(public_dir);
  ASSERT_EQ(open(kServer1), resolved(nullptr));
  EXPECT_EQ(target(),
            (app::ChannelArg{.path = "ts1.qzc", .name = "Test Server 1", .sandbox = true}));

  ASSERT_EQ(save({{"stunattack", 44}}), resolved(nullptr));
  Hotkeys expected;
  expected.slots[1] = 44;
  EXPECT_EQ(read_settings_file(server1_dir)->hotkeys, expected);
  EXPECT_EQ(settings_text(public_dir), public_kept);
  EXPECT_EQ(answer_text("load_hotkeys_cmd"), hotkeys_json(expected));

  ASSERT_EQ(open({{"name", "Public"}, {"path", "manifest.qzc"}}), resolved(nullptr));
  EXPECT_EQ(answer_text("load_hotkeys_cmd"), testing::fixture("default_hotkeys.json"));
}

// The settings save and the key-binding save change different parts of one file: with both
// repeating at once, neither loses the other's last change.
TEST_F(HotkeysCommandsTest, ConcurrentSavesLoseNoUpdate) {
  constexpr uint32_t kRounds = 60;
  std::thread game([&] {
    for (uint32_t i = 1; i <= kRounds; ++i) {
      EXPECT_EQ(call("save_settings_cmd",
                     json{{"channel", {{"path", "manifest.qzc"}}}, {"game", {{"bgm", i}}}}),
                resolved(nullptr));
    }
  });
  std::thread keys([&] {
    for (uint32_t i = 1; i <= kRounds; ++i)
      EXPECT_EQ(save({{"rush", 1000 + i}}), resolved(nullptr));
  });
  game.join();
  keys.join();
  std::optional<Settings> final = read_settings_file(public_dir);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->game.bgm, kRounds);
  EXPECT_EQ(final->hotkeys.slots[4], 1000 + kRounds);
}

TEST_F(HotkeysCommandsTest, TheFirstOpenMakesTheWindow) {
  ASSERT_EQ(open(kServer1), resolved(nullptr));
  auto window = app->test_window("hotkeys");
  ASSERT_TRUE(window);
  const framework::WindowConfig config = window->config();
  EXPECT_EQ(config.label, "hotkeys");
  EXPECT_EQ(config.url, "/hotkeys");
  EXPECT_EQ(config.title, "Quor ZUNT \xE2\x80\x94 Hotkeys");
  EXPECT_EQ(config.width, 560);
  EXPECT_EQ(config.height, 760);
  EXPECT_EQ(config.min_width, 420);
  EXPECT_EQ(config.min_height, 400);
  EXPECT_FALSE(config.resizable);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_TRUE(config.visible);
  EXPECT_EQ(target_events(), 0u);
  EXPECT_EQ(window->focus_count(), 0);
}

TEST_F(HotkeysCommandsTest, AnOpenWindowIsRetargetedNotDoubled) {
  ASSERT_EQ(open({{"path", "manifest.qzc"}}), resolved(nullptr));
  auto window = app->test_window("hotkeys");
  ASSERT_TRUE(window);
  for (const json& channel : {kServer1, kServer1}) {
    const size_t events = target_events();
    const int focus = window->focus_count();
    ASSERT_EQ(open(channel), resolved(nullptr));
    EXPECT_EQ(app->test_window("hotkeys"), window) << "no second window";
    ASSERT_EQ(target_events(), events + 1);
    EXPECT_EQ(payloads(kHotkeysTargetChanged).back(), nullptr);
    EXPECT_FALSE(app->events().back().window) << "sent to every listener";
    EXPECT_EQ(window->focus_count(), focus + 1);
    EXPECT_EQ(target().name, "Test Server 1");
  }

  // Once it is closed, the next call builds a new one.
  ASSERT_TRUE(window->close());
  app->run_pending();
  ASSERT_FALSE(app->test_window("hotkeys"));
  const size_t events = target_events();
  ASSERT_EQ(open({{"path", "manifest.qzc"}}), resolved(nullptr));
  auto rebuilt = app->test_window("hotkeys");
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt, window);
  EXPECT_EQ(target_events(), events);
}

// Calls that race (a double click) make one window; every other call re-targets it.
TEST_F(HotkeysCommandsTest, OpensAtOnceMakeOneWindow) {
  constexpr size_t kCalls = 8;
  std::vector<std::shared_ptr<framework::TestCall>> calls;
  for (size_t i = 0; i < kCalls; ++i)
    calls.push_back(begin("open_hotkeys_window", json{{"channel", kServer1}}));
  for (const auto& record : calls)
    EXPECT_EQ(text_of(record), "null");
  auto window = app->test_window("hotkeys");
  ASSERT_TRUE(window);
  EXPECT_EQ(target_events(), kCalls - 1);
  EXPECT_EQ(window->focus_count(), static_cast<int>(kCalls - 1));
}

TEST_F(HotkeysCommandsTest, ARefusedWindowRejectsWithTheTargetAlreadyReplaced) {
  app->fail_create_window("the application has ended");
  EXPECT_EQ(open(kServer1), rejected("the application has ended"));
  EXPECT_EQ(target().name, "Test Server 1");
  EXPECT_FALSE(app->test_window("hotkeys"));
  EXPECT_EQ(target_events(), 0u);
}

TEST_F(HotkeysCommandsTest, AnUnreadableChannelLeavesTheTarget) {
  ASSERT_EQ(open(kServer1), resolved(nullptr));
  const size_t events = target_events();
  const std::pair<json, std::string> cases[] = {
      {{{"channel", 5}}, invalid_channel("invalid type: integer `5`, expected struct ChannelArg")},
      {{{"channel", {{"name", 5}}}},
       invalid_channel("invalid type: integer `5`, expected a string")},
      {{{"channel", {"a", "b", true, true, true, true, true}}},
       invalid_channel("invalid length 7, expected fewer elements in array")},
      {json::object(), invalid_channel("command open_hotkeys_window missing required key channel")},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(call("open_hotkeys_window", args), rejected(error)) << args.dump();
    EXPECT_EQ(target().name, "Test Server 1") << args.dump();
  }
  EXPECT_EQ(answer_of_text("open_hotkeys_window",
                           R"({"channel":{"name":"Beta","name":"Gamma","path":"b.qzc"}})"),
            "rejected: " + invalid_channel("duplicate field `name`"));
  EXPECT_EQ(target().name, "Test Server 1");
  EXPECT_EQ(target_events(), events);
}

}  // namespace
}  // namespace qz::game_settings
