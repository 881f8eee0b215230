// The game's configuration text and the monitor it starts on, on the test application's desktop.
#include "launch/game_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "framework/test_app.h"

namespace qz::launch {
namespace {

using framework::Monitor;

// The numbers differ from field to field, so two swapped keys would show. The monitor corner and
// the debug options keep their defaults, and the empty shim_sha1 shows that a missing hash is
// written as "" and not as null.
GameConfig settings_config(uint32_t window_mode) {
  return GameConfig{.window_mode = window_mode,
                    .screen_width = 1280,
                    .screen_height = 720,
                    .bgm = 2,
                    .fx_sound = 3,
                    .visual_effect = 4,
                    .texture_quality = 5,
                    .game_sha1 = "aa",
                    .shim_sha1 = "",
                    .channel = "manifest.qzc"};
}

// Spells out the whole text, since the test compares for equality: a changed key order, an added
// space or a missing key fails every case. Only these five values vary.
std::string text_with(uint32_t mode, uint32_t width, uint32_t height, int x, int y) {
  return "{\"window_mode\":" + std::to_string(mode) + ",\"screen_width\":" + std::to_string(width) +
         ",\"screen_height\":" + std::to_string(height) +
         ",\"bgm\":2,\"fx_sound\":3,\"visual_effect\":4,\"texture_quality\":5,\"monitor_x\":" +
         std::to_string(x) + ",\"monitor_y\":" + std::to_string(y) +
         ",\"game_sha1\":\"aa\",\"shim_sha1\":\"\",\"channel\":\"manifest.qzc\","
         "\"multi_client\":false,\"debug_map\":null,\"debug_teleport\":null,"
         "\"debug_attack\":false,\"debug_bridge\":null,\"debug_quiet\":false,"
         "\"debug_start_delay\":null}";
}

// Covers x from -1920 to -1 and y from -200 to 879, so the point (0, 0) lies outside it.
const Monitor kLeft{"left", -1920, -200, 1920, 1080, 1};
const Monitor kAtOrigin{"origin", 0, 0, 2560, 1440, 1};

struct ModeCase {
  const char* what;
  uint32_t mode;
  std::vector<Monitor> monitors;
  // Index into `monitors`. Where both monitors are present in modes 0 and 2, it points at the one
  // that must not be chosen, so falling back to the primary by mistake would show.
  std::optional<size_t> primary;
  std::optional<Monitor> main_on;  // the monitor of "main"; none: "main" is not open
  std::string expected;
};

TEST(GameConfigText, EachWindowModeTakesItsMonitor) {
  const std::vector<ModeCase> cases = {
      {"windowed keeps the settings",
       1,
       {kLeft, kAtOrigin},
       0,
       kLeft,
       text_with(1, 1280, 720, 0, 0)},
      {"mode 3 too", 3, {kLeft, kAtOrigin}, 0, kLeft, text_with(3, 1280, 720, 0, 0)},
      {"full screen: the monitor at 0,0, not the launcher's nor the primary",
       0,
       {kLeft, kAtOrigin},
       0,
       kLeft,
       text_with(0, 2560, 1440, 0, 0)},
      {"full screen with no monitor at 0,0: the primary",
       0,
       {kLeft},
       0,
       kAtOrigin,
       text_with(0, 1920, 1080, -1920, -200)},
      {"full screen, no monitor information",
       0,
       {},
       std::nullopt,
       kLeft,
       text_with(0, 1280, 720, 0, 0)},
      {"borderless: the launcher's monitor, origin negative",
       2,
       {kLeft, kAtOrigin},
       1,
       kLeft,
       text_with(2, 1920, 1080, -1920, -200)},
      {"borderless without the launcher's window",
       2,
       {kLeft, kAtOrigin},
       1,
       std::nullopt,
       text_with(2, 1280, 720, 0, 0)},
  };
  for (const ModeCase& c : cases) {
    auto app = framework::TestApp::create();
    app->set_monitors(c.monitors, c.primary);
    // The window has to be created and the pending work run before test_window can look it up and
    // place it on a monitor.
    if (c.main_on) {
      framework::WindowConfig main;
      main.label = "main";
      main.url = "index.html";
      ASSERT_TRUE(app->create_window(main));
      app->run_pending();
      app->test_window("main")->set_monitor(c.main_on);
    }
    GameConfig config = settings_config(c.mode);
    // Modes 1 and 3 get no monitor here, so the 1280 by 720 of the settings and the corner 0, 0
    // must come through unchanged.
    apply_monitor(config, choose_monitor(*app, c.mode));
    EXPECT_EQ(game_config_text(config), c.expected) << c.what;
  }
}

TEST(GameConfigText, OptionsAreNumbersOrNullAndTextsAreEscaped) {
  GameConfig config = settings_config(1);
  // A quote, a backslash and a newline need escapes, and the lone byte 0xff is not UTF-8, so a
  // strict dump would throw. The search below stops before that byte and leaves its replacement
  // open.
  config.channel = "Dev \"A\"\\\n\xff";
  config.multi_client = true;
  // The largest 32-bit value, like the 65535 for the 16-bit bridge option below, shows that no
  // digit is lost or turned negative on the way to text.
  config.debug_map = 4294967295u;
  config.debug_teleport = std::array<float, 3>{1.5f, -2.0f, std::nanf("")};
  config.debug_attack = true;
  config.debug_bridge = 65535;
  config.debug_quiet = true;
  // A delay of zero is a present value and must come out as 0; a test for truth on the number
  // instead of on the optional would give null.
  config.debug_start_delay = 0;
  const std::string text = game_config_text(config);
  EXPECT_NE(text.find(R"("channel":"Dev \"A\"\\\n)"), std::string::npos) << text;
  EXPECT_NE(
      text.find(R"("multi_client":true,"debug_map":4294967295,"debug_teleport":[1.5,-2,null],)"
                R"("debug_attack":true,"debug_bridge":65535,"debug_quiet":true,)"
                R"("debug_start_delay":0})"),
      std::string::npos)
      << text;
  config.debug_teleport = std::array<float, 3>{std::numeric_limits<float>::infinity(), 0, 0};
  EXPECT_NE(game_config_text(config).find(R"("debug_teleport":[null,0,0])"), std::string::npos);

  std::string out;
  write_debug_option(out, "debug_map", std::nullopt);
  write_debug_option(out, "k", 7);
  // The two entries touch without a comma, which pins down that separators are the caller's work.
  EXPECT_EQ(out, R"("debug_map":null"k":7)");
}

}  // namespace
}  // namespace qz::launch
