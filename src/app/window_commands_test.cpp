/*
 * Sends the window and folder commands through the launcher's command handler and compares whole
 * answers, failure texts included, then looks at what the calls left behind: directories on disk,
 * the running game id, and the argument a fake folder opener recorded. Channel commands go to a
 * second launcher with its own game directory, the others to the fixture's. Where a test opens
 * several folders and reads the recording each time, it clears the recording in between.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "testing/environment.h"
#include "testing/fake_xdg_open.h"

namespace qz::app {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The core with a fake "xdg-open" first on PATH, and a second launcher, `games`, whose channels
// base directory has spaces in its path and does not exist yet.
class WindowCommandsTest : public CoreFixture {
 protected:
  WindowCommandsTest() {
    games->states().manage(new_patcher_state(games_dir, games_dir, nullptr, store));
  }

  Answer call_games(const std::string& command, framework::InvokeBody body) {
    return call_through(handler(), games, command, std::move(body));
  }
  // What the fake records: the argument count, then the argument on its own line. The leading 1
  // proves that a path with spaces arrived whole.
  static std::string one_argument(const fs::path& path) { return "1\n" + path.string() + "\n"; }

  test::FakeXdgOpen opener{dir.path()};
  const fs::path games_dir = dir / "Quor ZUNT games" / "live";
  std::shared_ptr<framework::TestApp> games = framework::TestApp::create();
};

TEST_F(WindowCommandsTest, SetLockStateAnswersOnlyWhileAGameRuns) {
  struct Case {
    std::optional<uint32_t> running;
    json body;
    Answer expected;
  };
  const Answer not_running = rejected("Game not running");
  // Both values of `locked` must give the same answer. Id 0 counts as a running game, because the
  // command asks whether an id is present, not what it is.
  const std::vector<Case> cases = {
      {std::nullopt, json{{"locked", true}}, not_running},
      {std::nullopt, json{{"locked", false}}, not_running},
      {4242, json{{"locked", true}}, resolved(nullptr)},
      {4242, json{{"locked", false}}, resolved(nullptr)},
      {0, json{{"locked", true}}, resolved(nullptr)},
      // The argument is checked first, even while a game runs.
      {4242, json::object(),
       rejected("invalid args `locked` for command `set_lock_state`: command set_lock_state "
                "missing required key locked")},
      {4242, json{{"locked", "true"}},
       rejected("invalid args `locked` for command `set_lock_state`: invalid type: string "
                "\"true\", expected a boolean")},
      {std::nullopt, json{{"locked", nullptr}},
       rejected("invalid args `locked` for command `set_lock_state`: invalid type: null, "
                "expected a boolean")},
  };
  AppState& state = managed<AppState>();
  for (const Case& c : cases) {
    state.running_game_id->set(c.running);
    // Twice: nothing is kept between calls.
    EXPECT_EQ(call("set_lock_state", c.body), c.expected) << c.body.dump();
    EXPECT_EQ(call("set_lock_state", c.body), c.expected) << c.body.dump();
    EXPECT_EQ(state.running_game_id->get(), c.running) << "only read";
  }
  // Checked after the loop, so it holds for all the cases: the command answers its caller and
  // emits no event.
  EXPECT_TRUE(app->events().empty());
}

TEST_F(WindowCommandsTest, LauncherBaseSizeIsTheConfiguredMainWindow) {
  EXPECT_EQ(call("launcher_base_size"), resolved(json::array({1100, 600})));
  // The command takes no arguments, so unrelated keys or an array body change nothing.
  EXPECT_EQ(call("launcher_base_size", json{{"width", 5}}), resolved(json::array({1100, 600})));
  EXPECT_EQ(call("launcher_base_size", json::array()), resolved(json::array({1100, 600})));
}

TEST_F(WindowCommandsTest, OpenChannelDirCreatesTheGameDirectoryAndOpensIt) {
  struct Case {
    json channel;
    fs::path game_dir;
  };
  // The path "manifest.qzc", trimmed, gives plain "Quor" whatever the name. Otherwise the name is
  // appended with its spaces as underscores; the name " _ " gives way to the path, and "a b.qzc"
  // becomes "a_b_qzc". A channel may also come as an array, path first.
  const std::vector<Case> cases = {
      {json{{"path", "manifest.qzc"}, {"name", "Public"}}, games_dir / "Quor"},
      {json{{"path", " manifest.qzc\t"}, {"name", "Anything"}}, games_dir / "Quor"},
      {json{{"path", "ptr/manifest.qzc"}, {"name", "PTR Beta"}}, games_dir / "Quor-PTR_Beta"},
      {json::array({"test.qzc", "_Test ünï_"}), games_dir / "Quor-_Test_ünï_"},
      {json{{"path", "a b.qzc"}, {"name", " _ "}}, games_dir / "Quor-a_b_qzc"},
  };
  for (const Case& c : cases) {
    opener.forget();
    EXPECT_EQ(call_games("open_channel_dir", json{{"channel", c.channel}}), resolved(nullptr))
        << c.channel.dump();
    // The first case also makes `games_dir` itself, which didn't exist until then.
    EXPECT_TRUE(fs::is_directory(c.game_dir)) << c.game_dir;
    EXPECT_EQ(opener.received(), one_argument(c.game_dir));
  }
  // An existing directory is fine.
  opener.forget();
  EXPECT_EQ(call_games("open_channel_dir", json{{"channel", cases[0].channel}}), resolved(nullptr));
  EXPECT_EQ(opener.received(), one_argument(games_dir / "Quor"));
}

TEST_F(WindowCommandsTest, OpenAppDirOpensTheExecutablesDirectory) {
  EXPECT_EQ(call("open_app_dir"), resolved(nullptr));
  // On Linux this link names the running program, here the test binary.
  EXPECT_EQ(opener.received(), one_argument(fs::read_symlink("/proc/self/exe").parent_path()));
}

TEST_F(WindowCommandsTest, FailuresAreTheirTextsAndOpenNothing) {
  fs::create_directories(games_dir);
  // A plain file under the name the channel maps to makes directory creation fail with ENOTDIR,
  // error 20.
  std::ofstream(games_dir / "Quor-Blocked") << "a file where the directory goes";
  const json blocked{{"name", "Blocked"}};
  EXPECT_EQ(call_games("open_channel_dir", json{{"channel", blocked}}),
            rejected("Not a directory (os error 20)"));
  EXPECT_EQ(call_games("open_channel_dir", json{{"channel", 5}}),
            rejected("invalid args `channel` for command `open_channel_dir`: invalid type: "
                     "integer `5`, expected struct ChannelArg"));
  EXPECT_EQ(call_games("open_channel_dir", json::object()),
            rejected("invalid args `channel` for command `open_channel_dir`: command "
                     "open_channel_dir missing required key channel"));
  // One check for the three calls above: none got as far as the opener.
  EXPECT_FALSE(opener.ran());

  // No program to start: the system's text, and the channel's directory is made all the same.
  test::ScopedEnv no_opener("PATH", (dir / "nothing here").string());
  const Answer cannot_start = rejected("No such file or directory (os error 2)");
  EXPECT_EQ(call("open_app_dir"), cannot_start);
  EXPECT_EQ(call_games("open_channel_dir", json{{"channel", {{"name", "New"}}}}), cannot_start);
  // Shows the order of the steps: creation comes first, and a failed open doesn't undo it.
  EXPECT_TRUE(fs::is_directory(games_dir / "Quor-New"));
  EXPECT_FALSE(opener.ran());
}

}  // namespace
}  // namespace qz::app
