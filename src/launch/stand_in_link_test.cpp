// The Linux stand-in game, started plainly after a real check, against the link server: its shim
// reaches the server's socket under its own process id, takes the token, reports player states,
// forgets a verification record, asks for the log window, breaks and reopens its link, and ends
// with a code, on the page's "quit" or by abort. It can also hand its process to the Python peer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/kv_store.h"
#include "launch/game_start.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "testing/child.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::hex_text;
using testing::StandIn;

class StandInLink : public ::testing::Test {
 protected:
  // Checks and starts the stand-in in `game_` with `script`.
  platform::GameProcess start(const std::vector<std::string>& script,
                              const std::vector<std::string>& more_env = {}) {
    // The script has to be in the game folder before the start, since the game process may begin
    // to run it at once.
    testing::install_stand_in(StandIn::kLinux, game_, script);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + server_.runtime_dir().string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    const StartInputs inputs = testing::checked_start_inputs(
        game_, dir_.path(),
        testing::game_variables(built_in_link_settings(), server_.key(), testing::kSessionHex,
                                kConfig, kMapPath),
        test::environment_with(env));
    // Keeps the check's record alive after `inputs` goes out of scope; a test can drop it earlier
    // with reset().
    record_ = inputs.check;
    Result<platform::GameProcess> game = start_game_plain(inputs);
    if (!game)
      throw std::runtime_error(game.error());
    return std::move(*game);
  }

  // True only when the read succeeds and finds a value; a failed read counts as no record.
  bool record_present(const std::string& key) {
    auto value = app::store_get_sealed(server_.store().verification, kv::bytes_of(key));
    return value && value->has_value();
  }

  const std::string kConfig = R"({"windowMode":1,"width":1280})";
  const std::string kMapPath = "/games/Quor/vfs-map-Quor.bin";
  // Declared first because `game_` is built from it. Members are destroyed in reverse, so the
  // folder outlasts the server and the record.
  TempDir dir_;
  fs::path game_ = dir_ / "Quor";
  testing::LinkServerHarness server_;
  std::shared_ptr<const CheckRecord> record_;
};

TEST_F(StandInLink, TheGameTalksThroughItsShimAndEndsOnQuit) {
  const std::string record_key = "00112233445566778899AABBCCDDEEFF00112233";
  // Stored up front so that the script's "forget" has a record to remove.
  ASSERT_TRUE(app::store_put_sealed(server_.store().verification, kv::bytes_of(record_key),
                                    kv::bytes_of("{}")));
  platform::GameProcess game = start({
      "mask " + testing::kMaskHex,
      "connect",
      "expect_token",
      "player 2",
      "forget " + record_key,
      "open_log",
      "raw 00800001aabb",
      "reconnect",
      "recv",
      "player 5",
      "log hello from the shim",
      "wait_quit",
      "exit 3",
  });
  // The server needs the process id, so it starts after the game, which may reach "connect" before
  // the socket is there.
  Result<fs::path> socket = server_.start(static_cast<uint32_t>(game.pid()));
  ASSERT_TRUE(socket) << socket.error();

  // States come out in the order they arrived. The record and log window checks stand after the
  // second state because the script sends both requests before it breaks the link and reports
  // player 5.
  EXPECT_EQ(server_.next_state()->mode, 2);
  EXPECT_EQ(server_.next_state()->mode, 5) << "after a broken frame and a new connection";
  EXPECT_FALSE(record_present(record_key));
  EXPECT_EQ(server_.log_opened(), 1);
  EXPECT_EQ(server_.last_log_pid(), static_cast<uint32_t>(game.pid()));
  // Must come before the wait: the script stays in "wait_quit" until this message arrives, so the
  // game would not end.
  ASSERT_TRUE(server_.queue_global("quit"));
  EXPECT_EQ(game.wait(), 3);

  const std::vector<std::string> result = testing::stand_in_result(game_);
  // Steps count from 1 with the "mask" line, so "connect" is step 2, "reconnect" step 8 and
  // "wait_quit" step 12. The first two entries show the configuration and the map path as the game
  // received them, in hex.
  const std::vector<std::string> expected = {
      "config plain " + hex_text(kConfig),
      "map plain " + hex_text(kMapPath),
      "step 2 ok",
      "step 3 message token " + hex_text("game-token"),
      "step 4 sent",
      "step 8 ok",
      "step 9 message tick",
      "step 12 quit",
  };
  for (const std::string& line : expected)
    EXPECT_TRUE(testing::result_has(result, line)) << line;
  EXPECT_EQ(test::read_file(game_ / "Settings" / "quor_shim.log"), "hello from the shim\n");
  server_.end_launch();
  record_.reset();
  // The server winds down on its own time after the launch has ended, so the test polls instead of
  // checking once.
  EXPECT_TRUE(test::eventually([&] { return server_.stopped(); }));
}

TEST_F(StandInLink, ItTriesReadsAndWritesAndAnAbortEndsItWithItsSignal) {
  platform::GameProcess game = start({
      "mask " + testing::kMaskHex,
      "connect",
      "read quor.dat",
      "read " + (dir_ / "absent").string(),
      "write Settings/written.txt",
      "write " + (dir_ / "no-folder" / "x").string(),
      "abort",
  });
  ASSERT_TRUE(server_.start(static_cast<uint32_t>(game.pid())));
  // A death by signal is reported as 128 plus the signal number, here 128 + 6 = 134.
  EXPECT_EQ(game.wait(), 128 + SIGABRT);
  const std::vector<std::string> result = testing::stand_in_result(game_);
  // Error 2 is ENOENT: step 4 reads a file that is not there, and step 6 writes into a folder that
  // does not exist.
  for (const std::string line :
       {"step 2 ok", "step 3 ok", "step 4 error 2", "step 5 ok", "step 6 error 2"})
    EXPECT_TRUE(testing::result_has(result, line)) << line;
  // The script gave a relative path, so finding the file here also shows that the game runs with
  // its own folder as working directory.
  EXPECT_TRUE(fs::exists(game_ / "Settings" / "written.txt"));
}

TEST_F(StandInLink, TheGamesProcessCanBecomeThePythonPeer) {
  const fs::path in = dir_ / "peer-in";
  const fs::path out = dir_ / "peer-out";
  // Both FIFOs must exist before the start, as the peer is given their paths and opens them
  // itself.
  ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  const fs::path peer = test::source_dir() / "tests/peers/game_link/game_link_peer.py";
  platform::GameProcess game =
      start({"exec_peer " + peer.string() + " " + in.string() + " " + out.string()});
  Result<fs::path> socket = server_.start(static_cast<uint32_t>(game.pid()));
  ASSERT_TRUE(socket) << socket.error();
  // In the order the game opens them.
  UniqueFd to_peer(::open(in.c_str(), O_WRONLY | O_CLOEXEC));
  // Opening one end of a FIFO blocks until the other end is opened. In the reverse order the test
  // would wait on "peer-out" while the game waits on "peer-in", and neither would go on.
  UniqueFd from_peer(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(to_peer.valid() && from_peer.valid());
  // One command line out, one answer line back. A missing answer turns into "no answer" after two
  // minutes, which fails the comparison instead of hanging the test.
  auto ask = [&](const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(to_peer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return test::read_line(from_peer.get(), std::chrono::minutes(2)).value_or("no answer");
  };
  EXPECT_EQ(ask("mask " + testing::kMaskHex), "ok");
  EXPECT_EQ(ask("key " + testing::kSessionHex), "ok");
  EXPECT_EQ(ask("connect " + socket->string()), "ok");
  EXPECT_EQ(ask("recv"), "message token " + hex_text("game-token"));
  EXPECT_TRUE(ask("send " + testing::hex(testing::player_state(6))).starts_with("sent "));
  // An exec keeps the process id, so the server still sees the id it was started with although
  // another program now speaks.
  EXPECT_EQ(server_.next_state()->mode, 6) << "the same process id passes the server's check";
  // Closing the only write end gives the peer end of file, on which it finishes with 0.
  to_peer.reset();
  EXPECT_EQ(game.wait(), 0);
}

TEST_F(StandInLink, TheGameShowsAWindowUnderItsProcessId) {
  // A private X server, which names its display once it is ready.
  std::optional<test::Child> server =
      test::spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  if (!server)
    GTEST_SKIP() << "Xvfb does not start here (scripts/install-deps.sh installs xvfb)";
  const std::optional<std::string> number = test::read_line(server->out, std::chrono::minutes(2));
  ASSERT_TRUE(number) << "Xvfb named no display";
  const std::string display = ":" + *number;
  const fs::path fifo = dir_ / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::GameProcess game =
      start({"window Quor stand-in", "hold " + fifo.string()}, {"DISPLAY=" + display});
  // This open blocks until the game opens the FIFO in its "hold" step. By then the "window" step
  // is over, so its result can be read and the window stays up while it is looked for.
  UniqueFd hold(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(hold.valid());
  ASSERT_TRUE(testing::result_has(testing::stand_in_result(game_), "step 1 shown"));
  // The root's children, and the one whose _NET_WM_PID is the game's.
  const std::string x = "DISPLAY=" + display + " ";
  const std::string tree = test::output_of(x + "xwininfo -root -children -int");
  bool found = false;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"Quor stand-in\"") == std::string::npos)
      continue;
    // A line of the listing is indented and starts with the window id, in decimal because of -int.
    // Cutting the indent and then everything from the next space on leaves the id alone.
    const std::string id = line.substr(line.find_first_not_of(' '));
    const std::string pid =
        test::output_of(x + "xprop -id " + id.substr(0, id.find(' ')) + " _NET_WM_PID");
    // Compares the whole output, newline included: for process 1234 it must be
    // "_NET_WM_PID(CARDINAL) = 1234". One match among the windows with this title is enough.
    found = found || pid == "_NET_WM_PID(CARDINAL) = " + std::to_string(game.pid()) + "\n";
  }
  EXPECT_TRUE(found) << tree;
  // Releases the "hold" step, after which the script is done and the game ends with 0.
  hold.reset();
  EXPECT_EQ(game.wait(), 0);
  test::end_child(*server);
}

}  // namespace
}  // namespace qz::launch
