// The link server with the relay under Debian's Wine: a Windows game's end (mingw) that speaks the
// named pipe as the game's shim does (its own Windows process id, overlapped I/O), started as
// "quor.dat" in a private prefix. One test, so one Wine prefix for the whole run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launch/game_ipc_server.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/windows_end.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::hex_text;
using testing::player_state;

// A file of /proc, or nothing once its process has ended (reading it then fails with ESRCH,
// which the stream reports by throwing).
std::string proc_text(const fs::path& path) {
  try {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Our children whose command line holds `name`.
std::vector<pid_t> children_running(const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string line = proc_text(entry.path() / "stat");
    const size_t after_name = line.rfind(')');
    if (after_name == std::string::npos)
      continue;
    std::istringstream rest(line.substr(after_name + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    const std::string command = proc_text(entry.path() / "cmdline");
    if (parent == ::getpid() && command.find(name) != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(pid_text)));
  }
  return out;
}

TEST(GameLinkUnderWine, TheRelayCarriesTheLinkBetweenTheGamesPipeAndTheServer) {
  TempDir dir;
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty())
    GTEST_SKIP() << why;
  fs::create_directories(dir / "Quor");
  const fs::path game_file = dir / "Quor" / "quor.dat";
  const fs::path intruder_file = dir / "intruder.exe";
  fs::copy_file(QZ_GAME_LINK_PIPE_CLIENT_EXE, game_file);
  fs::copy_file(QZ_GAME_LINK_PIPE_CLIENT_EXE, intruder_file);
  struct stat started;
  ASSERT_EQ(::stat(game_file.c_str(), &started), 0);

  testing::WindowsEnd game(wine, game_file);
  ASSERT_EQ(game.ask("mask " + testing::kMaskHex), "ok") << wine.log_tail();
  ASSERT_EQ(game.ask("key " + testing::kSessionHex), "ok");
  const std::string windows_pid = game.ask("pid");
  ASSERT_TRUE(windows_pid.starts_with("pid ")) << windows_pid;

  testing::LinkServerHarness server;
  const std::vector<std::string> environment = wine.environment();
  Result<fs::path> socket = server.start(static_cast<uint32_t>(game.unix_pid()), "game-token",
                                         WineRelay{.runner = {"wine"},
                                                   .environment = environment,
                                                   .program = QZ_LINK_RELAY_EXE,
                                                   .device = started.st_dev,
                                                   .inode = started.st_ino});
  ASSERT_TRUE(socket) << socket.error();

  // The game connects: token, tick, a message of the page; its messages reach the session.
  EXPECT_EQ(server.sender_cell(), nullptr);
  ASSERT_EQ(game.ask("connect"), "ok");
  EXPECT_EQ(game.ask("recv"), "message token " + hex_text("game-token"));
  EXPECT_EQ(game.ask("recv"), "message tick");
  ASSERT_NE(server.sender_cell(), nullptr);
  ASSERT_TRUE(server.queue_global("from the page"));
  EXPECT_EQ(game.ask("recv"), "message global " + hex_text("from the page"));
  EXPECT_TRUE(game.send(player_state(2)));
  EXPECT_EQ(server.next_state()->mode, 2);
  EXPECT_TRUE(game.send(testing::Bytes{0x07, 0x02}));
  // Under another key: dropped, the connection kept; then one under the right key.
  ASSERT_EQ(game.ask("key " + testing::kOtherSessionHex), "ok");
  EXPECT_TRUE(game.send(player_state(3)));
  ASSERT_EQ(game.ask("key " + testing::kSessionHex), "ok");
  EXPECT_TRUE(game.send(player_state(4)));
  EXPECT_EQ(server.next_state()->mode, 4);
  EXPECT_EQ(server.log_opened(), 1);

  // A length above the limit ends that connection; the next one gets no token, and the log
  // window does not open again.
  ASSERT_EQ(game.ask("send_raw 00800001aabb"), "sent");
  EXPECT_EQ(game.ask("recv"), "eof");
  EXPECT_TRUE(test::eventually([&] { return server.sender_cell() == nullptr; }));
  ASSERT_EQ(game.ask("connect"), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");
  EXPECT_TRUE(game.send(testing::Bytes{0x07, 0x02}));
  EXPECT_TRUE(game.send(player_state(5)));
  EXPECT_EQ(server.next_state()->mode, 5);
  EXPECT_EQ(server.log_opened(), 1);

  // Another program of the prefix on the game's pipe name is cut off; the game then connects.
  ASSERT_EQ(game.ask("close"), "ok");
  EXPECT_TRUE(test::eventually([&] { return server.sender_cell() == nullptr; }));
  {
    testing::WindowsEnd intruder(wine, intruder_file);
    ASSERT_EQ(intruder.ask("key " + testing::kSessionHex), "ok");
    ASSERT_EQ(intruder.ask("connect " + windows_pid.substr(4)), "ok");
    EXPECT_EQ(intruder.ask("recv"), "eof");
  }
  EXPECT_EQ(server.sender_cell(), nullptr);
  ASSERT_EQ(game.ask("connect"), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");

  // The relay killed: the connection ends, a new relay serves.
  std::vector<pid_t> relays = children_running("quor-link-relay");
  ASSERT_EQ(relays.size(), 1u);
  ASSERT_EQ(::kill(relays[0], SIGKILL), 0);
  EXPECT_EQ(game.ask("recv"), "eof");
  ASSERT_EQ(game.ask("connect"), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");
  relays = children_running("quor-link-relay");
  ASSERT_EQ(relays.size(), 1u);

  // The game killed: the sender cell empties and its relay ends; the one started after it finds
  // no game, waits, and ends with the server.
  ASSERT_EQ(::kill(game.unix_pid(), SIGKILL), 0);
  EXPECT_TRUE(test::eventually([&] { return server.sender_cell() == nullptr; }));
  const pid_t old_relay = relays[0];
  EXPECT_TRUE(test::eventually([&] {
    const std::vector<pid_t> now = children_running("quor-link-relay");
    return std::find(now.begin(), now.end(), old_relay) == now.end();
  }));
  server.end_launch();
  EXPECT_TRUE(test::eventually([&] { return server.stopped(); }));
  EXPECT_TRUE(children_running("quor-link-relay").empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(*socket)));
  wine.wait_for_server();  // before the prefix's folder goes
}

}  // namespace
}  // namespace qz::launch
