// The game-window watcher on a clock of the test's: each pause between passes hands the turn to
// the test, which looks at the cells and windows, changes the game's windows and lets the next
// pass run.
#include "launch/game_window_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "framework/test_app.h"
#include "launch/testing/watcher_turns.h"

namespace qz::launch {
namespace {

using namespace std::chrono_literals;
using Cell = Locked<std::optional<uint64_t>>;

// The game's windows as the fake display lists them: (window, owner), in enumeration order.
using FakeWindows = std::shared_ptr<Locked<std::vector<std::pair<platform::WindowId, uint32_t>>>>;

class FakeFinder final : public platform::WindowFinder {
 public:
  explicit FakeFinder(FakeWindows windows) : windows_(std::move(windows)) {}
  std::optional<platform::WindowId> find_window(uint32_t pid) override {
    for (const auto& [window, owner] : windows_->get()) {
      if (owner == pid)
        return window;
    }
    return std::nullopt;
  }
  bool is_window(platform::WindowId window) override {
    for (const auto& entry : windows_->get()) {
      if (entry.first == window)
        return true;
    }
    return false;
  }

 private:
  FakeWindows windows_;
};

framework::WindowConfig window_named(const std::string& label) {
  framework::WindowConfig config;
  config.label = label;
  config.url = "index.html";
  return config;
}

class GameWindowWatcherTest : public ::testing::Test {
 protected:
  void open(const std::string& label) { ASSERT_TRUE(app_->create_window(window_named(label))); }
  bool exists(const std::string& label) {
    app_->run_pending();
    return app_->test_window(label) != nullptr;
  }
  void start() {
    GameWindowWatch watch{
        .app = app_,
        .alive = alive_,
        .game_window = cell_,
        .open_finder = [windows = windows_] { return std::make_unique<FakeFinder>(windows); },
        .clock = [this] { return turns_.now(); },
        .sleep = [this](std::chrono::milliseconds length) { turns_.pause(length); },
    };
    thread_ = std::thread([this, watch = std::move(watch)]() mutable {
      game_window_watcher(std::move(watch));
      turns_.ended();
    });
  }
  void TearDown() override {
    alive_->set(0);
    while (thread_.joinable() && turns_.next()) {
    }
    if (thread_.joinable())
      thread_.join();
    app_->run_pending();
  }

  std::shared_ptr<framework::TestApp> app_ =
      framework::TestApp::create({window_named("main"), window_named("overlay")});
  SessionAliveToken alive_ = std::make_shared<Locked<uint32_t>>(0);
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
  FakeWindows windows_ =
      std::make_shared<Locked<std::vector<std::pair<platform::WindowId, uint32_t>>>>();
  testing::Turns turns_;
  std::thread thread_;
};

TEST_F(GameWindowWatcherTest, FollowsEachWindowOfALateGameAndPutsMainBackAtItsEnd) {
  open("overlay");
  open("daziruda_webview");
  // Another program's window comes first; the game's splash, then its main window.
  windows_->set({{5, 77}, {0x400001, 4242}});
  start();
  ASSERT_TRUE(turns_.first());
  while (turns_.elapsed() < 3s)
    ASSERT_TRUE(turns_.next()) << "the watcher gave up before the game was published";
  EXPECT_EQ(cell_->get(), std::nullopt);
  alive_->set(4242);
  ASSERT_TRUE(turns_.next());
  EXPECT_EQ(cell_->get(), 0x400001u);

  windows_->set({{5, 77}, {0x400001, 4242}, {0x400007, 4242}});
  ASSERT_TRUE(turns_.next());
  EXPECT_EQ(cell_->get(), 0x400001u) << "the followed window still exists";
  EXPECT_TRUE(exists("overlay"));

  // The splash goes: the cell empties and "overlay" closes; the next pass finds the main window.
  windows_->set({{5, 77}, {0x400007, 4242}});
  ASSERT_TRUE(turns_.next());
  EXPECT_EQ(cell_->get(), std::nullopt);
  EXPECT_FALSE(exists("overlay"));
  EXPECT_TRUE(exists("daziruda_webview"));
  ASSERT_TRUE(turns_.next());
  EXPECT_EQ(cell_->get(), 0x400007u);
  EXPECT_FALSE(exists("main"));

  // The session ends the game: one more pass and the launcher's windows are back.
  open("overlay");
  alive_->set(0);
  EXPECT_FALSE(turns_.next()) << "the watcher ends in the pass after the token went to 0";
  EXPECT_FALSE(exists("overlay"));
  EXPECT_FALSE(exists("daziruda_webview"));
  ASSERT_TRUE(exists("main"));
  EXPECT_EQ(app_->test_window("main")->focus_count(), 1);
  EXPECT_EQ(app_->test_window("main")->config().url, "index.html");
}

TEST_F(GameWindowWatcherTest, HoldsTheApplicationUntilMainIsBack) {
  // The session has closed "main" and, once the game has ended, holds the application no more:
  // until the watcher's next pass puts "main" back, its own hold is what keeps the launcher from
  // ending with no window left.
  start();
  ASSERT_TRUE(turns_.first());
  alive_->set(4242);
  ASSERT_TRUE(turns_.next());
  alive_->set(0);
  EXPECT_FALSE(exists("main"));
  EXPECT_EQ(app_->holds(), 1);
  EXPECT_FALSE(turns_.next());
  EXPECT_TRUE(exists("main"));
  EXPECT_EQ(app_->holds(), 0);
}

TEST_F(GameWindowWatcherTest, GivesUpElevenSecondsAfterItsStartWhenNoGameIsPublished) {
  open("overlay");
  start();
  ASSERT_TRUE(turns_.first());
  int pauses = 1;
  while (turns_.next())
    ++pauses;
  EXPECT_EQ(pauses, 22) << "a check every 500 ms from 0 to 10.5 s, the last at 11 s";
  EXPECT_EQ(turns_.elapsed(), 11s);
  EXPECT_FALSE(exists("overlay"));
  ASSERT_TRUE(exists("main"));
  EXPECT_EQ(app_->test_window("main")->focus_count(), 1);
}

TEST_F(GameWindowWatcherTest, WaitsNoMoreOnceTheGameIsPublished) {
  // Published in the last check before the limit: the watcher follows the game past 11 s.
  start();
  ASSERT_TRUE(turns_.first());
  while (turns_.elapsed() < 10500ms)
    ASSERT_TRUE(turns_.next());
  alive_->set(4242);
  for (int pass = 0; pass < 4; ++pass)
    ASSERT_TRUE(turns_.next());
  EXPECT_FALSE(exists("main"));
  alive_->set(0);
  EXPECT_FALSE(turns_.next());
  EXPECT_TRUE(exists("main"));
}

TEST_F(GameWindowWatcherTest, AnExistingMainIsLeftAsItIs) {
  open("main");
  alive_->set(4242);
  start();
  ASSERT_TRUE(turns_.first());
  alive_->set(0);
  EXPECT_FALSE(turns_.next());
  app_->run_pending();
  std::shared_ptr<framework::TestWindow> main = app_->test_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->focus_count(), 0);
  EXPECT_FALSE(main->closed());
}

TEST(GameWindowWatcherEnd, StepsThatCannotBeDoneAreSkipped) {
  struct Case {
    const char* name;
    bool main_configured;
    bool creation_fails;
    bool main_expected;
  };
  const Case cases[] = {
      {"main re-created", true, false, true},
      {"no configuration entry for main", false, false, false},
      {"creating main fails", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<framework::WindowConfig> configured = {window_named("overlay")};
    if (c.main_configured)
      configured.push_back(window_named("main"));
    auto app = framework::TestApp::create(configured);
    ASSERT_TRUE(app->create_window(window_named("overlay")));
    if (c.creation_fails)
      app->fail_create_window("no windows today");
    auto cell = std::make_shared<Cell>(uint64_t{9});
    // The game never came and the wait is over at once: straight to the end actions.
    game_window_watcher(GameWindowWatch{
        .app = app,
        .alive = std::make_shared<Locked<uint32_t>>(0),
        .game_window = cell,
        .open_finder = [] { return std::make_unique<FakeFinder>(FakeWindows{}); },
        .sleep = [](std::chrono::milliseconds) { FAIL() << "no pause expected"; },
        .wait_for_game = 0ms,
    });
    app->run_pending();
    EXPECT_EQ(app->test_window("overlay"), nullptr);
    EXPECT_EQ(app->test_window("main") != nullptr, c.main_expected);
  }
}

}  // namespace
}  // namespace qz::launch
