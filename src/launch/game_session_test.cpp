// The game session against real games and a fake Discord (src/testing/fake_discord.h, itself
// checked by an npm client): the Python end of the link as a game in a child process, watched on
// its pidfd, for the presence table and Discords that fail; the Linux stand-in game, started
// plainly after a real integrity check, for a whole session, one ended by kill -9, and the
// launcher's shutdown while the game runs.
#include "launch/game_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "launch/game_start.h"
#include "launch/integrity_check.h"
#include "launch/log_state.h"
#include "launch/shim_log_tail.h"
#include "launch/shim_log_viewer.h"
#include "launch/testing/python_game.h"
#include "launch/testing/session_harness.h"
#include "launch/testing/stand_in.h"
#include "testing/child.h"
#include "testing/environment.h"
#include "testing/fake_discord.h"
#include "testing/peers.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using test::FakeDiscord;
using testing::Bytes;
using testing::hex;
using testing::hex_text;
using testing::operator+;
using testing::SessionHarness;
using testing::StandIn;
using testing::text_of;
using Frames = std::vector<FakeDiscord::Frame>;

const platform::DiscordTimings kQuick{.reply = std::chrono::milliseconds(300),
                                      .write = std::chrono::milliseconds(300)};

Bytes option(const std::optional<std::string>& text) {
  return text ? Bytes{1} + text_of(*text) : Bytes{0};
}

// The plaintext of a PlayerState as the game sends it.
Bytes plaintext(const PlayerState& state) {
  return Bytes{0x05,
               0x02,
               state.mode,
               static_cast<uint8_t>(state.room),
               static_cast<uint8_t>(state.room >> 8),
               0,
               0,
               state.playing,
               state.in_room,
               state.party_size} +
         option(state.mode_detail) + option(state.room_name) + option(state.status_text);
}

// The activity a SET_ACTIVITY frame carries, as JSON text.
std::string activity_of(const FakeDiscord::Frame& frame) {
  const auto command = nlohmann::ordered_json::parse(frame.payload);
  EXPECT_EQ(command["args"]["pid"], ::getpid());
  return command["args"]["activity"].dump();
}

// The game: the Python end of the link in a child process. It ends when its input closes; the
// session reaps it.
class PeerGame : public testing::PythonGame {
 public:
  PeerGame() : PythonGame(Reaper::kSession) {}

  GameProcess process() const {
    return GameProcess{.pid = pid(), .pidfd = testing::pidfd_of(static_cast<pid_t>(pid()))};
  }
  void send(const PlayerState& state) { PythonGame::send(plaintext(state)); }
};

std::string first_activity_text(int64_t start) {
  return R"({"state":")" + testing::kTagline + R"(","state_url":")" + testing::kFirstLink +
         R"(","timestamps":{"start":)" + std::to_string(start) +
         R"(},"assets":{"large_image":"logo_1","large_url":")" + testing::kFirstLink +
         R"("},"type":0})";
}

// An update's text from its parts before "assets".
std::string update_text(const std::string& head) {
  return "{" + head + R"(,"assets":{"large_image":"logo_1","large_url":")" + testing::kUpdateLink +
         R"("},"type":0})";
}

// The cells a session empties at its end.
void expect_cells_empty(SessionHarness& session) {
  EXPECT_EQ(session.state()->running_game_id->get(), std::nullopt);
  EXPECT_EQ(session.state()->game_window->get(), std::nullopt);
  EXPECT_EQ(session.state()->game_link_key->get(), nullptr);
  EXPECT_EQ(session.state()->game_link_queue->get(), nullptr);
  EXPECT_EQ(session.alive(), 0u);
}

TEST(GameSession, PresenceAsDiscordGetsItThenTheCloseFrameAfterTheGame) {
  SessionHarness session;
  FakeDiscord discord(session.discord_dir(), 0);
  PeerGame game;
  session.set_time(1'700'000'000);
  const fs::path socket = session.start(game.process());
  ASSERT_EQ(game.ask("connect " + socket.string()), "ok");
  EXPECT_EQ(game.ask("recv"), "message token " + hex_text("game-token"));

  ASSERT_TRUE(discord.wait_until([](const Frames& f) { return f.size() >= 2; }));
  Frames frames = discord.frames();
  EXPECT_EQ(test::discord_frame(frames[0].opcode, frames[0].payload),
            test::discord_frame(0, R"({"v":1,"client_id":")" + testing::kClientId + R"("})"));
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(activity_of(frames[1]), first_activity_text(1'700'000'000));
  EXPECT_TRUE(session.main_closed());
  EXPECT_EQ(session.state()->running_game_id->get(), game.process().pid);
  EXPECT_EQ(session.alive(), game.process().pid);

  struct Step {
    int64_t time;
    PlayerState state;
    std::string activity;  // empty: nothing is sent
  };
  const PlayerState lobby{};
  const PlayerState sector{.mode = 2, .room = 12, .playing = true, .room_name = "Alpha"};
  PlayerState sector_party = sector;
  sector_party.party_size = 3;
  PlayerState other_room = sector_party;
  other_room.room = 13;
  const PlayerState detail{.mode = 7,
                           .room = 13,
                           .in_room = true,
                           .mode_detail = "",
                           .room_name = "",
                           .status_text = "Ready"};
  const PlayerState waiting{.mode = 7, .room = 13, .in_room = true, .status_text = ""};
  const Step steps[] = {
      {1000, lobby, update_text(R"("state":"Browsing Lobby","timestamps":{"start":0,"end":0})")},
      {1001, lobby, ""},
      {2000, sector,
       update_text(R"("details":"Sector","state":"Playing · Room 12 \"Alpha\"",)"
                   R"("timestamps":{"start":2000})")},
      {2100, sector_party,
       update_text(R"("details":"Sector","state":"Playing · Room 12 \"Alpha\"",)"
                   R"("timestamps":{"start":2000},"party":{"size":[3,8]})")},
      {2200, sector_party, ""},
      {2300, other_room,
       update_text(R"("details":"Sector","state":"Playing · Room 13 \"Alpha\"",)"
                   R"("timestamps":{"start":2300},"party":{"size":[3,8]})")},
      {2400, detail,
       update_text(R"("details":"Playing: ","state":"Ready · Room 13",)"
                   R"("timestamps":{"start":2400})")},
      {2500, waiting,
       update_text(
           R"("details":"Playing","state":"Waiting · Room 13","timestamps":{"start":2400})")},
      {2600, lobby, update_text(R"("state":"Browsing Lobby","timestamps":{"start":0,"end":0})")},
  };
  size_t expected = 2;
  for (const Step& step : steps) {
    session.set_time(step.time);
    game.send(step.state);
    if (step.activity.empty())
      continue;
    ++expected;
    ASSERT_TRUE(discord.wait_until([&](const Frames& f) { return f.size() >= expected; }));
    frames = discord.frames();
    // Exactly one more: a state that shows nothing new sent nothing.
    ASSERT_EQ(frames.size(), expected) << step.time;
    EXPECT_EQ(frames.back().opcode, 1u);
    EXPECT_EQ(activity_of(frames.back()), step.activity) << step.time;
  }

  game.end();
  ASSERT_TRUE(session.ended());
  ASSERT_TRUE(discord.wait_ended(1));
  frames = discord.frames();
  ASSERT_EQ(frames.size(), expected + 1);
  EXPECT_EQ(frames.back().opcode, 2u);
  EXPECT_EQ(frames.back().payload, "{}");
  expect_cells_empty(session);
  EXPECT_EQ(session.end_steps(), 1);
}

TEST(GameSession, WithoutPresenceTheGameStillStartsAndEnds) {
  struct Case {
    std::string name;
    std::optional<FakeDiscord::Handshake> discord;  // none: no Discord at all
  };
  const Case cases[] = {
      {"no Discord", std::nullopt},
      {"never answers", FakeDiscord::Handshake::kSilent},
      {"answers op 2", FakeDiscord::Handshake::kClose},
      {"stops reading", FakeDiscord::Handshake::kReadyThenStopReading},
      {"answers 10 MiB", FakeDiscord::Handshake::kHuge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness session;
    std::optional<FakeDiscord> discord;
    if (c.discord)
      discord.emplace(session.discord_dir(), 0, *c.discord);
    PeerGame game;
    // Only the limit the case is about runs out; the others are long enough never to.
    platform::DiscordTimings timings = testing::kPatient;
    if (c.discord == FakeDiscord::Handshake::kSilent)
      timings.reply = kQuick.reply;
    if (c.discord == FakeDiscord::Handshake::kReadyThenStopReading)
      timings.write = kQuick.write;
    const fs::path socket = session.start(game.process(), timings);
    ASSERT_EQ(game.ask("connect " + socket.string()), "ok");
    EXPECT_EQ(game.ask("recv"), "message token " + hex_text("game-token"));
    // For a Discord that stops reading, large states: the socket's buffers are full after a few
    // activities.
    const size_t name = c.discord == FakeDiscord::Handshake::kReadyThenStopReading ? 60000 : 10;
    for (uint8_t mode = 0; mode < 10; ++mode)
      game.send(PlayerState{.mode = mode, .in_room = true, .room_name = std::string(name, 'r')});
    game.end();
    ASSERT_TRUE(session.ended());
    EXPECT_EQ(session.end_steps(), 1);
    expect_cells_empty(session);
    if (!discord)
      continue;
    // One connection, never tried again; past the handshake nothing the fake read.
    EXPECT_EQ(discord->connections(), 1);
    const Frames frames = discord->frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().opcode, 0u);
    // No activity without a READY; the one that stops reading reads nothing after the handshake.
    EXPECT_EQ(frames.size(), 1u);
  }
}

// The Linux stand-in, started plainly after a real check, on the session's link.
class StandInSession : public ::testing::Test {
 protected:
  // Checks and starts the stand-in with `script` after its key's mask, then the session of
  // `session` over it, which holds the check from then on.
  Result<platform::GameProcess> start_game(SessionHarness& session,
                                           const std::vector<std::string>& script) {
    std::vector<std::string> steps = {"mask " + testing::kMaskHex};
    steps.insert(steps.end(), script.begin(), script.end());
    testing::install_stand_in(StandIn::kLinux, game_dir_, steps);
    const LinkSettings settings = built_in_link_settings();
    const StartInputs inputs = testing::checked_start_inputs(
        game_dir_, dir_.path(),
        {{settings.config_var.reveal().str(), "-"},
         {settings.key_var.reveal().str(), testing::kSessionHex},
         {settings.map_path_var.reveal().str(), "-"}},
        test::environment_with({"XDG_RUNTIME_DIR=" + session.runtime_dir().string()}));
    Result<platform::GameProcess> game = start_game_plain(inputs);
    if (game)
      session.start(session_game(*game), testing::kPatient, "game-token", inputs.check);
    return game;
  }

  // Opens once the game holds the FIFO's reading end.
  UniqueFd hold() { return UniqueFd(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC)); }

  void SetUp() override { ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0); }

  TempDir dir_;
  fs::path game_dir_ = dir_ / "Quor";
  fs::path fifo_ = dir_ / "hold";
  SessionHarness session_;
};

TEST_F(StandInSession, AWholeSessionEndsTheSameWhetherTheGameExitsOrIsKilled) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "kill -9" : "exit");
    SessionHarness session;
    FakeDiscord discord(session.discord_dir(), 0);
    const std::vector<std::string> script = {"connect",  "expect_token", "player 2",
                                             "player 2", "player 3",     "hold " + fifo_.string(),
                                             "exit 5"};
    // The session below is the one under test; the fixture's harness only lends its folder.
    Result<platform::GameProcess> game = start_game(session, script);
    ASSERT_TRUE(game) << game.error();
    const pid_t pid = game->pid();
    UniqueFd held = hold();
    ASSERT_TRUE(held.valid());

    // Handshake, first activity, one update for the two equal states and one for the third.
    ASSERT_TRUE(discord.wait_until([](const Frames& f) { return f.size() >= 4; }));
    Frames frames = discord.frames();
    EXPECT_EQ(test::discord_frame(frames[0].opcode, frames[0].payload),
              test::discord_frame(0, R"({"v":1,"client_id":")" + testing::kClientId + R"("})"));
    EXPECT_EQ(activity_of(frames[1]), first_activity_text(1'700'000'000));
    EXPECT_EQ(activity_of(frames[2]),
              update_text(R"("details":"Sector","state":"Waiting · Room 0",)"
                          R"("timestamps":{"start":1700000000})"));
    EXPECT_EQ(activity_of(frames[3]), update_text(R"("details":"BvB","state":"Waiting · Room 0",)"
                                                  R"("timestamps":{"start":1700000000})"));
    EXPECT_TRUE(session.main_closed());
    EXPECT_EQ(session.state()->running_game_id->get(), static_cast<uint32_t>(pid));
    EXPECT_EQ(session.alive(), static_cast<uint32_t>(pid));
    EXPECT_EQ(session.app().holds(), 1);

    if (killed) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    held.reset();
    ASSERT_TRUE(session.ended());
    ASSERT_TRUE(discord.wait_ended(1));
    frames = discord.frames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames.back().opcode, 2u);
    expect_cells_empty(session);
    EXPECT_EQ(session.end_steps(), 1);
    // Reaped by the session: no child of that id is left to wait for.
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::error_code ignored;
    fs::remove(game_dir_ / "Settings" / "stand_in_result.txt", ignored);
  }
}

TEST_F(StandInSession, TheLauncherShuttingDownWindsTheSessionDownAndTheGameRunsOn) {
  FakeDiscord discord(session_.discord_dir(), 0);
  Result<platform::GameProcess> game = start_game(
      session_,
      {"connect", "expect_token", "player 2", "hold " + fifo_.string(), "recv", "recv", "exit 9"});
  ASSERT_TRUE(game) << game.error();
  const pid_t pid = game->pid();
  UniqueFd held = hold();
  ASSERT_TRUE(held.valid());
  ASSERT_TRUE(discord.wait_until([](const Frames& f) { return f.size() >= 3; }));

  session_.runtime().shutdown();
  ASSERT_TRUE(session_.ended());
  expect_cells_empty(session_);
  EXPECT_EQ(session_.end_steps(), 0);
  ASSERT_TRUE(
      discord.wait_until([](const Frames& f) { return !f.empty() && f.back().opcode == 2u; }));

  // The game runs on, unreaped, in its own group; its link is gone (after the first tick, still
  // unread, the end of the stream).
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the game still runs";
  EXPECT_EQ(::getpgid(pid), pid);
  held.reset();
  EXPECT_EQ(game->wait(), 9);
  const std::vector<std::string> result = testing::stand_in_result(game_dir_);
  ASSERT_FALSE(result.empty());
  EXPECT_TRUE(result.back().starts_with("step ") && result.back().ends_with(" eof"))
      << ::testing::PrintToString(result);
}

TEST_F(StandInSession, TheGameOpensItsLogOnceAndTheViewerFollowsItUntilTheGameEnds) {
  // What the log held when the game started stays out; the game's own lines come in.
  fs::create_directories(game_dir_ / "Settings");
  const std::string before = "12:00:00.000 [1] INFO a.cpp from an earlier game\n";
  std::ofstream(game_dir_ / kShimLogRel, std::ios::binary) << before;
  session_.view_shim_log(ShimLogStart{.game_dir = game_dir_, .offset = before.size()});
  Result<platform::GameProcess> game =
      start_game(session_, {"connect", "expect_token", "log 12:00:01.000 [7] INFO b.cpp asked",
                            "open_log", "open_log", "log 12:00:02.000 [7] WARN c.cpp after",
                            "hold " + fifo_.string(), "exit 0"});
  ASSERT_TRUE(game) << game.error();
  const uint32_t pid = static_cast<uint32_t>(game->pid());
  UniqueFd held = hold();
  ASSERT_TRUE(held.valid());

  LogState& state = *session_.app().states().get<LogState>();
  ASSERT_TRUE(test::eventually([&] { return state.log->get().lines.size() >= 2; }));
  ShimLog log = state.log->get();
  EXPECT_TRUE(log.running);
  EXPECT_EQ(log.game_pid, pid);
  EXPECT_EQ(log.source, (game_dir_ / kShimLogRel).string());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].seq, 0u);
  EXPECT_EQ(log.lines[0].msg, "asked");
  EXPECT_EQ(log.lines[1].level, "WARN");
  EXPECT_EQ(log.lines[1].msg, "after");
  session_.app().run_pending();
  std::shared_ptr<framework::TestWindow> window = session_.app().test_window(kLogWindowLabel);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->config().url, "/log");

  // The game's end reaches the viewer on its own pidfd: running goes false, the lines stay.
  held.reset();
  ASSERT_TRUE(session_.ended());
  ASSERT_TRUE(test::eventually([&] { return !state.log->get().running; }));
  log = state.log->get();
  EXPECT_EQ(log.session, 1u) << "the second request opened nothing";
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(window->focus_count(), 0);
}

}  // namespace
}  // namespace qz::launch
