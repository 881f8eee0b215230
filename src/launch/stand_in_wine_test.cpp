// The Windows stand-in game (mingw) started plainly through Debian's Wine, in a private prefix:
// the start picks the Wine route from the file's first bytes, the game sees its three values and
// its folder in Z: form, its shim speaks the named pipe through the relay, and its exit code
// reaches the waiter. One test, so one Wine prefix for the whole run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "launch/game_start.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::hex_text;
using testing::StandIn;

TEST(StandInUnderWine, TheWindowsGameRunsThroughWineAndTalksThroughTheRelay) {
  TempDir dir;
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty())
    GTEST_SKIP() << why;
  const fs::path game_dir = dir / "Quor";
  testing::install_stand_in(StandIn::kWindows, game_dir,
                            {"mask " + testing::kMaskHex, "connect", "expect_token", "player 2",
                             "reconnect", "recv", "player 5", "wait_quit", "exit 3"});

  testing::LinkServerHarness server;
  const std::string config = R"({"windowMode":0})";
  const std::string map_path = "Z:\\games\\vfs-map-Quor.bin";
  const auto pairs = testing::game_variables(built_in_link_settings(), server.key(),
                                             testing::kSessionHex, config, map_path);
  StartInputs inputs =
      testing::checked_start_inputs(game_dir, dir.path(), pairs, wine.environment());
  Result<platform::GameProcess> game = start_game_plain(inputs);
  ASSERT_TRUE(game) << game.error();
  const auto* route = std::get_if<platform::WineRoute>(&game->route());
  ASSERT_NE(route, nullptr);
  struct stat st;
  ASSERT_EQ(::stat((game_dir / "quor.dat").c_str(), &st), 0);
  EXPECT_EQ(route->device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(route->inode, static_cast<uint64_t>(st.st_ino));

  Result<fs::path> socket = server.start(static_cast<uint32_t>(game->pid()), "game-token",
                                         WineRelay{.runner = {"wine"},
                                                   .environment = wine.environment(),
                                                   .program = QZ_LINK_RELAY_EXE,
                                                   .device = route->device,
                                                   .inode = route->inode});
  ASSERT_TRUE(socket) << socket.error();
  EXPECT_EQ(server.next_state()->mode, 2) << wine.log_tail();
  EXPECT_EQ(server.next_state()->mode, 5);
  ASSERT_TRUE(server.queue_global("quit"));
  EXPECT_EQ(game->wait(), 3);

  std::string windows_dir = "Z:" + fs::canonical(game_dir).string();
  std::replace(windows_dir.begin(), windows_dir.end(), '/', '\\');
  const std::vector<std::string> result = testing::stand_in_result(game_dir);
  const std::vector<std::string> expected = {
      "cwd " + windows_dir,
      "env " + pairs[0].first + " =" + hex_text(pairs[0].second),
      "env " + pairs[1].first + " =" + hex_text(pairs[1].second),
      "env " + pairs[2].first + " =" + hex_text(pairs[2].second),
      "config plain " + hex_text(config),
      "map plain " + hex_text(map_path),
      "step 3 message token " + hex_text("game-token"),
      "step 6 message tick",
      "step 8 quit",
  };
  for (const std::string& line : expected)
    EXPECT_TRUE(testing::result_has(result, line)) << line;

  server.end_launch();
  inputs.check.reset();
  EXPECT_TRUE(test::eventually([&] { return server.stopped(); }));
  wine.wait_for_server();  // before the prefix's folder goes
}

}  // namespace
}  // namespace qz::launch
