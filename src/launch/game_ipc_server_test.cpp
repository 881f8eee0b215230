// The link server against a game in a child process: the Python end of the link (python3-
// cryptography), connecting to the server's socket as a native game's shim does, so the server
// sees the child's own process id.
#include "launch/game_ipc_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/local_store.h"
#include "app/patcher_state.h"
#include "base/runtime.h"
#include "framework/test_app.h"
#include "launch/link_frame.h"
#include "launch/testing/link_bytes.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/python_game.h"
#include "testing/child.h"
#include "testing/environment.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::hex;
using testing::operator+;
using testing::text_of;

// How long the foreign-peer test waits for socat to reach its end of output, and again for its
// exit.
constexpr std::chrono::seconds kAnswer{60};
using testing::hex_text;
using testing::kOtherSessionHex;
using testing::kSessionHex;
using testing::player_state;

// The game: the Python end of the link in a child process.
using Game = testing::PythonGame;

// One server per test. A test creates its Game first because the server is bound to the child's
// process id, and it connects only after `start`, which fills `socket_`.
class LinkServer : public ::testing::Test {
 protected:
  // Without a token (nullopt) the first message a game receives is the tick. A failed ASSERT here
  // leaves only this helper, so the test body goes on.
  void start(Game& game, std::optional<std::string> token = "game-token") {
    Result<fs::path> socket = server_.start(game.pid(), std::move(token));
    ASSERT_TRUE(socket) << socket.error();
    socket_ = *socket;
  }

  // Connects from the test process itself, whose process id is not the one given to the server.
  // The connect succeeds even so, and the refusal shows only as the end of the stream.
  UniqueFd connect_foreign() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `address{}` has zeroed sun_path, so the bytes after the copied path end the name although
    // the copy brings no terminator.
    std::memcpy(address.sun_path, socket_.c_str(), socket_.string().size());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  testing::LinkServerHarness server_;
  fs::path socket_;
};

// Our open sockets (the runtime's own descriptors, made on first use, are not sockets).
size_t open_sockets() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may close between the listing and this read. The error_code form then yields an
    // empty path, which counts 0 instead of throwing.
    count += fs::read_symlink(entry.path(), ec).string().starts_with("socket:") ? 1 : 0;
  }
  return count;
}

TEST_F(LinkServer, ServesTheGameThenAReconnectionWithoutASecondTokenOrLogWindow) {
  Game game;
  // Taken while the game runs but before the server starts, so descriptors of the Game itself are
  // in both this count and the last one.
  const size_t sockets = open_sockets();
  start(game);
  EXPECT_EQ(server_.sender_cell(), nullptr) << "empty before the game connects";
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message token " + hex_text("game-token"));
  EXPECT_EQ(game.ask("recv"), "message tick");
  ASSERT_NE(server_.sender_cell(), nullptr);
  ASSERT_TRUE(server_.queue_global("Server restart in 5 min"));
  EXPECT_EQ(game.ask("recv"), "message global " + hex_text("Server restart in 5 min"));

  game.send(player_state(2));
  std::optional<PlayerState> state = server_.next_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->mode, 2);
  EXPECT_EQ(state->room, 12);
  // The log request brings no answer to wait for. The player state sent behind it serves as the
  // marker: once that state arrives, the request has been handled and log_opened can be read
  // without polling.
  game.send(Bytes{0x07, 0x02});
  game.send(player_state(3));
  ASSERT_EQ(server_.next_state()->mode, 3);
  EXPECT_EQ(server_.log_opened(), 1);
  EXPECT_EQ(server_.last_log_pid(), game.pid());

  ASSERT_EQ(game.ask("close"), "ok");
  // The server learns of the close on its own thread of events, so the cell is polled and not read
  // once.
  EXPECT_TRUE(test::eventually([&] { return server_.sender_cell() == nullptr; }))
      << "empty once the game has gone";

  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick") << "no second token";
  game.send(Bytes{0x07, 0x02});
  game.send(player_state(4));
  ASSERT_EQ(server_.next_state()->mode, 4);
  EXPECT_EQ(server_.log_opened(), 1) << "the log window opens once";

  // The launch is over: the connection is still served until the game closes it, then the
  // server stops and its socket goes.
  server_.end_launch();
  ASSERT_TRUE(server_.queue_global("still here"));
  EXPECT_EQ(game.ask("recv"), "message global " + hex_text("still here"));
  ASSERT_EQ(game.ask("close"), "ok");
  EXPECT_TRUE(test::eventually([&] { return server_.stopped(); }));
  EXPECT_EQ(server_.sender_cell(), nullptr);
  // symlink_status looks at the name itself, so a link left behind with no target would still fail
  // this check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
  EXPECT_EQ(open_sockets(), sockets) << "no descriptor left";
}

TEST_F(LinkServer, TicksComeAtOnceThenEachPeriod) {
  // Set before `start`, so that the server begins with the short period. The four ticks below are
  // one at the connection and three a period apart, about 90 ms in all; only their arrival is
  // checked, not their spacing.
  server_.timings.tick = std::chrono::milliseconds(30);
  Game game;
  start(game, std::nullopt);
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(game.ask("recv"), "message tick") << i;
}

TEST_F(LinkServer, ForeignPeersAreDroppedAndTheGameStillConnects) {
  Game game;
  start(game);
  // socat on the name, then a burst of connections from this process: each is closed at once.
  std::string address = socket_.string();  // socat reads a backslash as an escape
  // Doubles each backslash. The search resumes at + 2, past the inserted one and the original, or
  // it would find the same one forever: in `a\b` the hit is at 1, the text becomes `a\\b`, and the
  // search goes on from 3.
  for (size_t at = address.find('\\'); at != std::string::npos; at = address.find('\\', at + 2))
    address.insert(at, 1, '\\');
  // With -u socat only copies from the socket to its output, so a byte the server sent would show
  // up as text here.
  std::optional<test::Child> socat =
      test::spawn({"socat", "-u", "UNIX-CONNECT:" + address, "STDOUT"});
  ASSERT_TRUE(socat);
  EXPECT_EQ(test::read_line(socat->out, kAnswer), std::nullopt) << "nothing, then the end";
  EXPECT_EQ(test::wait_exit(socat->pid, kAnswer), 0);
  test::end_child(*socat);
  for (int i = 0; i < 50; ++i) {
    UniqueFd foreign = connect_foreign();
    char byte;
    // 0 is the orderly end of the stream; a token or tick would give 1, and a reset -1.
    EXPECT_EQ(::read(foreign.get(), &byte, 1), 0) << i;
  }
  EXPECT_EQ(server_.sender_cell(), nullptr);
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  // The token is still the first message, so none of the dropped peers used it up.
  EXPECT_EQ(game.ask("recv"), "message token " + hex_text("game-token"));
}

TEST_F(LinkServer, FramesThatDoNotOpenAreDroppedAndABrokenFramingEndsOnlyThatConnection) {
  Game game;
  start(game, std::nullopt);
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");
  // Under another key, then too short to open, then a length and 10 bytes of a body: dropped.
  ASSERT_EQ(game.ask("key " + kOtherSessionHex), "ok");
  // Nothing reports a dropped frame. The proof is that the next state to come out is 6, not 5.
  game.send(player_state(5));
  ASSERT_EQ(game.ask("key " + kSessionHex), "ok");
  ASSERT_EQ(game.ask("send_raw " + hex(*encode_frame(Bytes(12, 0)))), "sent");
  game.send(player_state(6));
  EXPECT_EQ(server_.next_state()->mode, 6);
  // The length is four bytes, high byte first: 00800000 is 8,388,608, exactly 8 MiB and still
  // accepted. The 20 hex digits are the 10 bytes of body.
  ASSERT_EQ(game.ask("send_raw 00800000" + std::string(20, 'a')), "sent");
  ASSERT_TRUE(server_.queue_global("held"));
  EXPECT_EQ(game.ask("recv"), "message global " + hex_text("held"))
      << "an unfinished 8 MiB frame holds nothing up";
  ASSERT_EQ(game.ask("close"), "ok");

  // A length above the limit ends the connection; the next one is served.
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");
  // 00800001 is 8,388,609, one byte above the length accepted earlier, so this pair of frames pins
  // the limit from both sides.
  ASSERT_EQ(game.ask("send_raw 00800001aabb"), "sent");
  EXPECT_EQ(game.ask("recv"), "eof");
  ASSERT_EQ(game.ask("close"), "ok");
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");
  game.send(player_state(7));
  EXPECT_EQ(server_.next_state()->mode, 7);
}

TEST_F(LinkServer, TheEleventhPlayerStateWaitsForRoomInTheSessionsQueue) {
  Game game;
  start(game, std::nullopt);
  ASSERT_EQ(game.ask("connect " + socket_.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message tick");
  for (uint8_t mode = 0; mode < 11; ++mode)
    game.send(player_state(mode));
  // The server holds the 11th until the session takes one; then it comes, in order.
  for (uint8_t mode = 0; mode < 11; ++mode)
    EXPECT_EQ(server_.next_state()->mode, mode);
  // Shows that the connection still carries messages to the game after its reading side had to
  // wait.
  ASSERT_TRUE(server_.queue_global("after"));
  EXPECT_EQ(game.ask("recv"), "message global " + hex_text("after"));
}

TEST_F(LinkServer, ForgetVerificationRemovesExactlyAFortyHexDigitKey) {
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233";
  const std::string lower = "00112233445566778899aabbccddeeff00112233";
  // Two valid keys that differ only in the case of their letters, then three that must be refused:
  // 39 digits, 41 digits, and 40 characters of which the first is no hex digit.
  const std::vector<std::string> keys = {upper, lower, upper.substr(0, 39), upper + "4",
                                         "g0112233445566778899AABBCCDDEEFF00112233"};
  for (const std::string& key : keys)
    ASSERT_TRUE(
        app::store_put_sealed(server_.store().verification, kv::bytes_of(key), kv::bytes_of("{}")));
  // False for a missing entry and for a failed read alike, so the check that `upper` has gone
  // means something only with the one after it, which finds `lower` in the same store.
  auto present = [&](const std::string& key) {
    auto value = app::store_get_sealed(server_.store().verification, kv::bytes_of(key));
    return value && value->has_value();
  };
  // Starts at 2, the first malformed key. Each was really stored, so an entry that is still there
  // shows the key was refused and not merely absent.
  for (size_t i = 2; i < keys.size(); ++i) {
    remove_hash_entry(server_.app(), keys[i]);
    EXPECT_TRUE(present(keys[i])) << keys[i];
  }
  remove_hash_entry(server_.app(), upper);
  EXPECT_FALSE(present(upper));
  EXPECT_TRUE(present(lower)) << "the key is compared as it is";

  // A store that fails (another connection holds its write lock): nothing, and no crash.
  sqlite3* other = nullptr;
  const fs::path db = server_.base_dir() / "PRIVATE_DATA_DO_NOT_SHARE" / "db" / "store.sqlite3";
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // The exclusive transaction keeps the store's own connection from writing. It is rolled back
  // before `present` reads again, since the lock could make that read fail too.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  remove_hash_entry(server_.app(), lower);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(present(lower));

  // Without PatcherState: nothing.
  auto bare = framework::TestApp::create();
  remove_hash_entry(*bare, lower);
  EXPECT_TRUE(present(lower));
}

// The relay's environment is this process's own, less the variables whose names the settings give.
TEST(WineRelayEnvironment, IsOursWithoutTheGamesThreeVariables) {
  test::ScopedEnv config("QZTCFG", "sealed-config");
  test::ScopedEnv key("QZTKEY", "a0a1");
  test::ScopedEnv map("QZTMAP", "sealed-path");
  // Begins with the whole name QZTCFG, so it is lost if names are compared by prefix and not up to
  // the equals sign.
  test::ScopedEnv kept("QZTCFGX", "kept");
  const LinkSettings settings{.pipe_prefix = Scrambled::of(testing::kPrefix),
                              .key_mask = Scrambled::of(std::string(32, 'm')),
                              .config_var = Scrambled::of("QZTCFG"),
                              .key_var = Scrambled::of("QZTKEY"),
                              .map_path_var = Scrambled::of("QZTMAP")};
  const std::vector<std::string> environment = wine_relay_environment(settings);
  auto has = [&](const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
  };
  EXPECT_FALSE(has("QZTCFG=sealed-config"));
  EXPECT_FALSE(has("QZTKEY=a0a1"));
  EXPECT_FALSE(has("QZTMAP=sealed-path"));
  EXPECT_TRUE(has("QZTCFGX=kept"));
  EXPECT_TRUE(has(std::string("PATH=") + ::getenv("PATH")));
}

}  // namespace
}  // namespace qz::launch
