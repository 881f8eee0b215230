// The game-window watcher on a real X server (a private Xvfb), with and without a window
// manager, following the Linux stand-in game: its splash window, then its main window, each
// marked with the game's process id. The stand-in waits on a FIFO between its steps, so the test
// knows what the display shows before it lets the watcher make its next pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "framework/test_app.h"
#include "launch/game_window_watcher.h"
#include "launch/testing/stand_in.h"
#include "launch/testing/watcher_turns.h"
#include "platform/game_window.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window ids a command prints, one a line in decimal.
std::vector<uint64_t> window_ids(const std::string& text) {
  std::vector<uint64_t> ids;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty())
      ids.push_back(std::stoull(line));
  }
  return ids;
}

framework::WindowConfig page_window(const std::string& label) {
  framework::WindowConfig config;
  config.label = label;
  config.url = "index.html";
  return config;
}

class WatcherOnDisplay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    server_ =
        test::spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    if (!server_)
      GTEST_SKIP() << "Xvfb does not start here (scripts/install-deps.sh installs xvfb)";
    const std::optional<std::string> number = test::read_line(server_->out, 2min);
    ASSERT_TRUE(number) << "Xvfb named no display";
    display_ = ":" + *number;
    if (GetParam()) {
      manager_ = test::spawn({"env", "DISPLAY=" + display_, "openbox"});
      ASSERT_TRUE(manager_) << "openbox does not start (scripts/install-deps.sh installs it)";
      ASSERT_TRUE(test::eventually([&] {
        return !x("xprop -root _NET_SUPPORTING_WM_CHECK")
                    .starts_with("_NET_SUPPORTING_WM_CHECK:  not");
      })) << "openbox never took the display";
    }
  }
  void TearDown() override {
    if (manager_)
      test::end_child(*manager_);
    if (server_)
      test::end_child(*server_);
  }

  std::string x(const std::string& command) {
    return test::output_of("DISPLAY=" + display_ + " " + command + " 2>&1");
  }
  // The game's windows as xdotool finds them, walking the whole tree.
  std::vector<uint64_t> xdotool_pid(pid_t pid) {
    return window_ids(x("xdotool search --pid " + std::to_string(pid)));
  }
  uint64_t titled(const std::string& title) {
    std::vector<uint64_t> ids = window_ids(x("xdotool search --name '^" + title + "$'"));
    return ids.size() == 1 ? ids[0] : 0;
  }
  // With a window manager: waits until it lists `count` clients, as it does once it has taken
  // each window the game mapped or dropped each it destroyed.
  void settle(size_t count) {
    if (!GetParam())
      return;
    ASSERT_TRUE(test::eventually([&] {
      const std::string list = x("xprop -root _NET_CLIENT_LIST");
      size_t ids = 0;
      for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 1))
        ++ids;
      return ids == count;
    })) << x("xprop -root _NET_CLIENT_LIST");
  }

  // The watcher on a thread of its own, finding windows on this display, its time and its pauses
  // those of `turns`; `turns` hears when it has ended.
  std::thread start_watcher(std::shared_ptr<framework::AppHandle> app,
                            SessionAliveToken alive,
                            std::shared_ptr<Locked<std::optional<uint64_t>>> cell,
                            testing::Turns& turns) {
    return std::thread([this, app, alive, cell, &turns] {
      game_window_watcher(GameWindowWatch{
          .app = app,
          .alive = alive,
          .game_window = cell,
          .open_finder = [this] { return platform::open_window_finder(display_); },
          .clock = [&] { return turns.now(); },
          .sleep = [&](std::chrono::milliseconds length) { turns.pause(length); },
      });
      turns.ended();
    });
  }

  std::optional<test::Child> server_;
  std::optional<test::Child> manager_;
  std::string display_;
};

TEST_P(WatcherOnDisplay, FollowsTheSplashThenTheMainWindowOfTheStandIn) {
  TempDir dir;
  const fs::path game = dir / "Quor";
  std::vector<fs::path> holds = {dir / "hold1", dir / "hold2", dir / "hold3"};
  for (const fs::path& fifo : holds)
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::install_stand_in(testing::StandIn::kLinux, game,
                            {"window Quor splash", "hold " + holds[0].string(), "window Quor main",
                             "hold " + holds[1].string(), "close_window Quor splash",
                             "hold " + holds[2].string(), "exit 0"});
  std::optional<test::Child> stand_in = test::spawn(
      {"env", "-C", game.string(), "DISPLAY=" + display_, (game / "quor.dat").string()});
  ASSERT_TRUE(stand_in);
  const pid_t pid = stand_in->pid;
  // Lets the stand-in past its current hold (the FIFO's end) and waits for it to reach the next:
  // opening a FIFO's writing end waits for its reader.
  UniqueFd held;
  auto reach = [&](size_t hold) {
    held.reset();
    return UniqueFd(::open(holds[hold].c_str(), O_WRONLY | O_CLOEXEC));
  };

  held = reach(0);
  ASSERT_TRUE(held.valid());
  settle(1);
  const uint64_t splash = titled("Quor splash");
  ASSERT_NE(splash, 0u) << x("xwininfo -root -tree");

  auto app = framework::TestApp::create({page_window("main")});
  ASSERT_TRUE(app->create_window(page_window("overlay")));
  auto alive = std::make_shared<Locked<uint32_t>>(static_cast<uint32_t>(pid));
  auto cell = std::make_shared<Locked<std::optional<uint64_t>>>();
  testing::Turns turns;
  std::thread watcher = start_watcher(app, alive, cell, turns);
  ASSERT_TRUE(turns.first());
  EXPECT_EQ(cell->get(), splash);
  EXPECT_EQ(xdotool_pid(pid).at(0), splash);

  // The main window opens beside the splash: the splash is still followed.
  held = reach(1);
  settle(2);
  const uint64_t main = titled("Quor main");
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(turns.next());
  EXPECT_EQ(cell->get(), splash);
  EXPECT_EQ(xdotool_pid(pid), (std::vector<uint64_t>{splash, main}));

  // The splash goes: the cell empties and "overlay" closes; the next pass takes the main window.
  held = reach(2);
  settle(1);
  ASSERT_TRUE(turns.next());
  EXPECT_EQ(cell->get(), std::nullopt);
  app->run_pending();
  EXPECT_EQ(app->test_window("overlay"), nullptr);
  ASSERT_TRUE(turns.next());
  EXPECT_EQ(cell->get(), main);
  EXPECT_EQ(xdotool_pid(pid).at(0), main);

  // The game ends and its session sets the token to 0: "main" comes back.
  held.reset();
  EXPECT_EQ(test::wait_exit(pid, 2min), 0);
  alive->set(0);
  EXPECT_FALSE(turns.next());
  watcher.join();
  app->run_pending();
  ASSERT_NE(app->test_window("main"), nullptr);
  EXPECT_EQ(app->test_window("main")->focus_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(WindowManager,
                         WatcherOnDisplay,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Openbox" : "None";
                         });

// The Windows stand-in under Wine on a display without a window manager: Wine's X11 driver marks
// the game's window with the game's Unix process id, and the watcher follows it by that id.
class WineWatcherOnDisplay : public WatcherOnDisplay {};

TEST_P(WineWatcherOnDisplay, FollowsTheWindowOfTheWindowsStandInByItsUnixProcessId) {
  TempDir dir;
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty())
    GTEST_SKIP() << why;
  const fs::path game = dir / "Quor";
  const fs::path go = dir / "go";
  testing::install_stand_in(testing::StandIn::kWindows, game,
                            {"window Quor under Wine", "wait_for Z:" + go.string(), "exit 0"});
  std::vector<std::string> argv = {"env", "-i", "-C", game.string()};
  for (const std::string& entry : wine.environment())
    argv.push_back(entry);
  argv.insert(argv.end(), {"DISPLAY=" + display_, "wine", (game / "quor.dat").string()});
  std::optional<test::Child> stand_in = test::spawn(argv);
  ASSERT_TRUE(stand_in);
  const pid_t pid = stand_in->pid;
  ASSERT_TRUE(test::eventually(
      [&] { return testing::result_has(testing::stand_in_result(game), "step 1 shown"); },
      std::chrono::minutes(5)))
      << wine.log_tail();
  std::vector<uint64_t> marked;
  ASSERT_TRUE(test::eventually([&] {
    marked = xdotool_pid(pid);
    return !marked.empty();
  })) << "no window carries the Unix process id "
      << pid << "\n"
      << x("xwininfo -root -tree");

  auto app = framework::TestApp::create({page_window("main")});
  auto alive = std::make_shared<Locked<uint32_t>>(static_cast<uint32_t>(pid));
  auto cell = std::make_shared<Locked<std::optional<uint64_t>>>();
  testing::Turns turns;
  std::thread watcher = start_watcher(app, alive, cell, turns);
  ASSERT_TRUE(turns.first());
  EXPECT_EQ(cell->get(), marked.front());

  std::ofstream(go).put('\n');
  EXPECT_EQ(test::wait_exit(pid, std::chrono::minutes(2)), 0);
  alive->set(0);
  EXPECT_FALSE(turns.next());
  watcher.join();
  app->run_pending();
  EXPECT_NE(app->test_window("main"), nullptr);
  wine.wait_for_server();
}

INSTANTIATE_TEST_SUITE_P(NoWindowManager, WineWatcherOnDisplay, ::testing::Values(false));

}  // namespace
}  // namespace qz::launch
