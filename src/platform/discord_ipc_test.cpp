// The Discord socket layer against the fake Discord of src/testing (itself checked by an npm
// client): where it looks, which socket it takes, the bytes of its frames, and every way a
// handshake or a write can fail.
#include "platform/discord_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstring>
#include <fstream>
#include <regex>

#include "testing/environment.h"
#include "testing/fake_discord.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace asio = boost::asio;
using test::FakeDiscord;
using Handshake = FakeDiscord::Handshake;

// Activities are named, never braced in a co_await (g++ 12 cannot keep an initializer list
// across a suspension).
const nlohmann::ordered_json kSmall = {{"state", "x"}};
// Sent fifty times in a row by the reply test, so a long run of replies can pile up unread.
const nlohmann::ordered_json kMedium = {{"state", std::string(1000, 'x')}};
// Big enough that a peer which stops reading has its socket buffers filled after a modest number
// of frames.
const nlohmann::ordered_json kLarge = {{"state", std::string(16384, 'x')}};

// Limits that run out at once, for a Discord that never answers or never reads; and limits long
// enough that an answering Discord always answers first, however busy the machine.
const DiscordTimings kQuick{.reply = std::chrono::milliseconds(300),
                            .write = std::chrono::milliseconds(300)};
// A minute for each step: a test using these limits fails on a wrong answer, not on a slow
// machine.
const DiscordTimings kPatient{.reply = std::chrono::seconds(60), .write = std::chrono::seconds(60)};

// Runs `body` (a coroutine given the connection's executor) to its end on this thread.
template <class F>
auto run(F body) {
  // The coroutine reads its captures through the lambda object, so that object must outlive it.
  // Here it does: body is this function's own parameter, and io.run() returns only when the
  // coroutine has finished and no work is left.
  asio::io_context io;
  auto done = asio::co_spawn(io, body(io.get_executor()), asio::use_future);
  io.run();
  // Gives the coroutine's result, or rethrows here an exception that left it, so a throw inside a
  // body fails the test instead of vanishing.
  return done.get();
}

TEST(DiscordIpcDirTest, FirstNonEmptyOfTheFourVariablesElseTmp) {
  struct Case {
    std::optional<std::string> xdg, tmpdir, tmp, temp;
    std::string expected;
  };
  // The rows tell an absent variable from an empty one, and both must fall through to the next. In
  // the fourth row XDG_RUNTIME_DIR is absent and TMPDIR and TMP are empty, so TEMP's /c wins.
  const Case cases[] = {
      {"/run/user/1000", "/a", "/b", "/c", "/run/user/1000"},
      {"", "/a", "/b", "/c", "/a"},
      {std::nullopt, std::nullopt, "/b", "/c", "/b"},
      {std::nullopt, "", "", "/c", "/c"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
      {"", "", "", "", "/tmp"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg), tmpdir("TMPDIR", c.tmpdir), tmp("TMP", c.tmp),
        temp("TEMP", c.temp);
    EXPECT_EQ(discord_ipc_dir(), c.expected);
  }
}

TEST(DiscordFrameReaderTest, FramesSplitAnywhereComeOutWhole) {
  const std::vector<uint8_t> a = encode_discord_frame(1, R"({"evt":"READY"})");
  const std::vector<uint8_t> b = encode_discord_frame(3, "");
  // The header is two 32-bit little-endian numbers, the opcode and then the payload's length in
  // bytes: opcode 1, and 15 for {"evt":"READY"}.
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8),
            (std::vector<uint8_t>{1, 0, 0, 0, 15, 0, 0, 0}));
  std::vector<uint8_t> stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  // The stream is 31 bytes, 23 for the first frame and 8 for the empty one. Pieces of 1 cut both
  // headers and the payload at every byte, pieces of 9 to 22 end inside the first payload, and a
  // piece of 31 brings both frames in a single feed.
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    DiscordFrameReader reader;
    std::vector<DiscordFrame> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      ASSERT_TRUE(reader.feed(std::span(stream).subspan(at, n),
                              [&](DiscordFrame f) { frames.push_back(std::move(f)); }));
    }
    ASSERT_EQ(frames.size(), 2u) << piece;
    EXPECT_EQ(frames[0].opcode, 1u);
    EXPECT_EQ(frames[0].payload, R"({"evt":"READY"})");
    EXPECT_EQ(frames[1].opcode, 3u);
    // The second frame has no payload, so it must be delivered as soon as its header is complete;
    // a reader waiting for one more byte would still be mid-frame here.
    EXPECT_FALSE(reader.mid_frame());
  }
}

TEST(DiscordFrameReaderTest, AnnouncedLengthOverTheLimitEndsTheStream) {
  DiscordFrameReader reader;
  std::vector<uint8_t> header = {1, 0, 0, 0, 0, 0, 1, 0};  // 65,536 bytes: at the limit
  bool got = false;
  ASSERT_TRUE(reader.feed(header, [&](DiscordFrame) { got = true; }));
  // The length is accepted but none of the payload has come, so the reader is inside a frame and
  // the callback has not run.
  EXPECT_TRUE(reader.mid_frame());
  DiscordFrameReader over;
  // The length bytes 1, 0, 1, 0 make 1 + 65,536 = 65,537. The header alone must be refused, before
  // any payload is buffered.
  header = {1, 0, 0, 0, 1, 0, 1, 0};  // one byte more
  Result<void> fed = over.feed(header, [&](DiscordFrame) { got = true; });
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "Discord reply too long: 65537 bytes");
  // A refusal is final: the reader has lost its place in the stream, so even one further byte
  // fails.
  EXPECT_FALSE(over.feed(std::vector<uint8_t>{0}, [&](DiscordFrame) { got = true; }));
  EXPECT_FALSE(got);
}

TEST(DiscordReplyTest, OnlyAReadyEventPasses) {
  struct Case {
    uint32_t opcode;
    std::string payload;
    std::string error;  // empty: passes
  };
  // The opcode is judged before the payload: opcode 7 is refused though its payload says READY.
  // The event name must match in case, and valid JSON of another shape, such as an array or an
  // object without evt, is refused as not READY.
  const Case cases[] = {
      {1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})", ""},
      {2, R"({"code":4000})", R"(Discord closed the connection: {"code":4000})"},
      {7, R"({"evt":"READY"})", "Discord sent opcode 7"},
      {1, "not json", "Discord reply is not JSON: expected ident at line 1 column 2"},
      {1, R"({"evt":"ERROR","data":{"code":4000}})",
       R"(Discord refused the handshake: {"evt":"ERROR","data":{"code":4000}})"},
      {1, R"({"evt":"ready"})", "Discord reply is not READY"},
      {1, R"(["READY"])", "Discord reply is not READY"},
      {1, R"({"cmd":"DISPATCH"})", "Discord reply is not READY"},
  };
  for (const Case& c : cases) {
    Result<void> checked = check_ready_reply(DiscordFrame{c.opcode, c.payload});
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.payload;
  }
}

TEST(DiscordIpcTest, TakesTheFirstIndexThatAnswersEachTriedOnce) {
  TempDir dir;
  // Index 0: a regular file; index 1: a socket nobody listens on any more.
  std::ofstream(dir / "discord-ipc-0") << "x";
  { FakeDiscord gone(dir.path(), 1); }
  {
    // Binding without listening and then closing leaves the socket file behind with nobody to
    // accept, so a connect to it is refused. The bind also needs the path to be free, which holds
    // only if the fake that just ended removed its own file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "discord-ipc-1").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  // Index 5 is created before index 2, so the expected 2 shows that the order of the search is by
  // index and not by age.
  FakeDiscord later(dir.path(), 5);
  FakeDiscord discord(dir.path(), 2);
  asio::io_context io;
  std::optional<DiscordIpc> ipc = DiscordIpc::connect(io.get_executor(), dir.path());
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->index(), 2);
  // The search stops at the first socket it can use: index 5 was not even connected to.
  EXPECT_EQ(later.connections(), 0);

  TempDir empty;
  EXPECT_FALSE(DiscordIpc::connect(io.get_executor(), empty.path()));
}

TEST(DiscordIpcTest, AnotherUsersSocketIsPassedOver) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can listen as another user here";
  // The folder is opened to all users because the child, once it is no longer root, has to create
  // its socket file in it.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // Another user (nobody) listens at index 0 until told to stop.
  int ready[2], stop[2];
  // Two pipes keep the processes in step: the child writes a byte to ready once it listens, and
  // its read on stop returns when this process closes the last write end. The child must therefore
  // close its own copy of stop[1] first, or it would wait for ever.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(stop[1]);
    ::close(ready[0]);
    // The group goes first: after setuid the child has no right left to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "discord-ipc-0").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 4) != 0)
      ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(stop[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char c = 0;
  // This process has closed its copy of ready[1], so a child that exits early makes the read
  // return 0 and the test fails here instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user's listener did not start";
  // Index 1 belongs to this user, so the search has to go on past the listener at index 0 rather
  // than give up there.
  FakeDiscord ours(dir.path(), 1);
  asio::io_context io;
  std::optional<DiscordIpc> ipc = DiscordIpc::connect(io.get_executor(), dir.path());
  ::close(stop[1]);
  int status = 0;
  ::waitpid(other, &status, 0);
  ::close(ready[0]);
  // Checked only after the child was told to stop and was reaped, so a failure here leaves no
  // process behind.
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->index(), 1);
}

TEST(DiscordIpcTest, HandshakeActivityAndCloseAsTheFakeGetsThem) {
  TempDir dir;
  FakeDiscord discord(dir.path(), 0);
  const nlohmann::ordered_json activity = {{"state", "Browsing Lobby"}, {"type", 0}};
  // Checks inside a coroutine are EXPECT, since a failing ASSERT does a plain return, which a
  // coroutine does not allow.
  run([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    std::optional<DiscordIpc> ipc = DiscordIpc::connect(executor, dir.path(), kPatient);
    EXPECT_TRUE(ipc);
    EXPECT_TRUE(co_await ipc->handshake("1180000000000000000"));
    EXPECT_TRUE(co_await ipc->set_activity(4242, activity));
    EXPECT_TRUE(co_await ipc->set_activity(4242, activity));
    co_await ipc->close();
    EXPECT_FALSE(ipc->is_open());
  });
  // The wait comes before the frames are read, so that the close frame, sent last, is among them.
  ASSERT_TRUE(discord.wait_ended(1));
  const std::vector<FakeDiscord::Frame> frames = discord.frames();
  // One handshake, two activities and one close: nothing else may be sent.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(test::discord_frame(frames[0].opcode, frames[0].payload),
            test::discord_frame(0, R"({"v":1,"client_id":"1180000000000000000"})"));
  // The pattern fixes the order of the keys as well as their values, which ordered_json keeps as
  // inserted. In the nonce, the 4 that opens the third group is the UUID's version, and 8, 9, a or
  // b opening the fourth is its variant.
  const std::regex command(
      R"(\{"cmd":"SET_ACTIVITY","args":\{"pid":4242,"activity":\{"state":"Browsing Lobby","type":0\}\},)"
      R"("nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
  for (int i : {1, 2}) {
    EXPECT_EQ(frames[i].opcode, 1u);
    EXPECT_TRUE(std::regex_match(frames[i].payload, command)) << frames[i].payload;
  }
  EXPECT_NE(frames[1].payload, frames[2].payload);  // a fresh nonce each time
  EXPECT_EQ(frames[3].opcode, 2u);
  EXPECT_EQ(frames[3].payload, "{}");
}

TEST(DiscordIpcTest, RepliesAreDroppedAsTheyCome) {
  TempDir dir;
  FakeDiscord discord(dir.path(), 0);
  run([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    std::optional<DiscordIpc> ipc = DiscordIpc::connect(executor, dir.path(), kPatient);
    EXPECT_TRUE(co_await ipc->handshake("1"));
    // No reply is read between these writes; set_activity must succeed without waiting for one.
    for (int i = 0; i < 50; ++i)
      EXPECT_TRUE(co_await ipc->set_activity(1, kMedium));
    // The fake has answered every one (its replies are waiting unread); they are dropped and the
    // connection stays.
    co_await ipc->wait_readable();
    ipc->drop_replies();
    EXPECT_TRUE(ipc->is_open());
    // A further frame shows that dropping the replies left the connection usable, not merely
    // marked open.
    EXPECT_TRUE(co_await ipc->set_activity(1, kSmall));
  });
}

TEST(DiscordIpcTest, FailedHandshakesCloseTheConnection) {
  struct Case {
    Handshake handshake;
    std::string error;
  };
  // Apart from the silent case, each failure is told by what arrives or by the stream's end, not
  // by a time limit. The huge reply is refused by its announced length, and the one cut mid-frame
  // counts as a closed connection.
  const Case cases[] = {
      {Handshake::kSilent, "Discord did not answer in time"},
      {Handshake::kClose,
       R"(Discord closed the connection: {"code":4000,"message":"Invalid Client ID"})"},
      {Handshake::kError,
       R"(Discord refused the handshake: {"cmd":"DISPATCH","data":{"code":4000,"message":"Invalid Client ID"},"evt":"ERROR","nonce":null})"},
      {Handshake::kNotJson, "Discord reply is not JSON: expected ident at line 1 column 2"},
      {Handshake::kUnknownOpcode, "Discord sent opcode 7"},
      {Handshake::kHuge, "Discord reply too long: 10485760 bytes"},
      {Handshake::kCutMidFrame, "Discord closed the connection"},
  };
  // Each case gets its own folder and fake, so no socket or frame is left over from the one
  // before.
  for (const Case& c : cases) {
    TempDir dir;
    FakeDiscord discord(dir.path(), 0, c.handshake);
    run([&](asio::any_io_executor executor) -> asio::awaitable<void> {
      // Only the silent Discord is meant to run into the limit, so it alone gets the short one;
      // with it the others could fail with a time-out on a busy machine.
      std::optional<DiscordIpc> ipc = DiscordIpc::connect(
          executor, dir.path(), c.handshake == Handshake::kSilent ? kQuick : kPatient);
      EXPECT_TRUE(ipc);
      Result<void> done = co_await ipc->handshake("1");
      // A success is turned into an empty text, which no row expects, so a handshake that passes
      // by mistake fails the comparison.
      EXPECT_EQ(done ? std::string() : done.error(), c.error);
      EXPECT_FALSE(ipc->is_open());
      // After a failed handshake the object stays usable but closed: sending reports a failure and
      // does not crash.
      EXPECT_FALSE(co_await ipc->set_activity(1, kSmall));
    });
    EXPECT_TRUE(discord.wait_ended(1)) << c.error;
  }
}

TEST(DiscordIpcTest, AWriteToADiscordThatStopsReadingGivesUp) {
  TempDir dir;
  FakeDiscord discord(dir.path(), 0, Handshake::kReadyThenStopReading);
  run([&](asio::any_io_executor executor) -> asio::awaitable<void> {
    // Only the write limit is short. The handshake before it is answered and keeps the long reply
    // limit, so the time-out seen below can only come from a write.
    std::optional<DiscordIpc> ipc =
        DiscordIpc::connect(executor, dir.path(), {.reply = kPatient.reply, .write = kQuick.write});
    EXPECT_TRUE(co_await ipc->handshake("1"));
    // Each write fits until the socket's buffers are full; then one gives up.
    Result<void> sent;
    // The bound ends the test even if no write ever blocks: 10,000 rounds of 16 KiB are about 160
    // MB, far beyond what socket buffers normally hold.
    int rounds = 0;
    for (; rounds < 10000 && sent; ++rounds)
      sent = co_await ipc->set_activity(1, kLarge);
    EXPECT_FALSE(sent);
    // EXPECT does not stop the coroutine, so the error is read only when there is one.
    if (!sent) {
      EXPECT_EQ(sent.error(), "Discord did not answer in time");
    }
    EXPECT_FALSE(ipc->is_open());
    ipc->close_now();  // nothing left to close: does nothing
  });
  EXPECT_TRUE(discord.wait_ended(0));
}

}  // namespace
}  // namespace qz::platform
