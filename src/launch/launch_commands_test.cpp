// The launch command and the message command through the dispatcher, on a real store, with the
// Linux stand-in game started for real, its session and link server on a two-worker runtime, and
// the Python peer opening the game's sealed variables.
#include "launch/launch_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "base/hash.h"
#include "base/secret.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/sandbox_settings.h"
#include "launch/link_frame.h"
#include "launch/link_message.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "platform/landlock_sandbox.h"
#include "platform/testing/wine_peer.h"
#include "testing/child.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

// POSIX leaves the declaration of this variable to the program. It is a null-terminated array of
// `NAME=value` strings.
extern char** environ;

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using testing::hex_text;
using testing::StandIn;

const json kPublic = {{"path", "manifest.qzc"}};
// A channel other than the public one with `noPatch` set is the combination that makes a launch
// hand on the shim log's start; the shim log test below takes away one half at a time.
const json kDev = {{"name", "Dev"}, {"path", "dev.qzc"}, {"noPatch", true}};

class LaunchCommandsTest : public ::testing::Test {
 protected:
  LaunchCommandsTest() : store(app::testing::open_store(dir.path())) {
    // The folder serves as XDG_RUNTIME_DIR, which by its specification only the owner may access,
    // with mode 0700.
    fs::permissions(link_dir.path(), fs::perms::owner_all);
    app::register_core_commands(table);
    register_launch_commands(table, environment());
    app::testing::manage_core_states(
        *app, store, app::new_patcher_state(dir.path(), dir.path(), nullptr, store));
    framework::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    // A fatal gtest assertion cannot be used in a constructor, so a missing window is reported by
    // throwing. The window has to be there because one test checks that the end of a session
    // closes it.
    if (!app->create_window(main))
      throw std::runtime_error("no window main");
    app->run_pending();
    main_window = app->test_window("main");
  }
  // The runtime stops first, so that its tasks are over and can add no more work to the app; what
  // they had already posted is then run while the members it may use still exist.
  ~LaunchCommandsTest() override {
    runtime.shutdown();
    app->run_pending();
  }

  // The built-in link settings with everything that touches the machine redirected into this
  // test's folders. Each call builds a fresh value, so a test can change one field, such as the
  // link folder or the relay, without affecting the commands already registered.
  LaunchEnvironment environment() {
    LaunchEnvironment out;
    out.runtime = &runtime;
    out.link = built_in_link_settings();
    const testing::Bytes mask = testing::from_hex(testing::kMaskHex);
    out.link.key_mask = Scrambled::of(std::string(mask.begin(), mask.end()));
    out.link_dir = link_dir.path();
    out.discord.dir = discord_dir.path();
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
      env.emplace_back(*entry);
    env.push_back("XDG_RUNTIME_DIR=" + link_dir.path().string());
    out.launcher_env = env;
    // The scripts receive messages in a fixed order. With an hour between ticks, no second tick
    // can slip in and take the `recv` step meant for a later message.
    out.link_timings = {.tick = std::chrono::hours(1),
                        .liveness = std::chrono::milliseconds(20),
                        .relay_restart = std::chrono::seconds(1)};
    // Takes the place of the viewer window and notes only the offset. The descriptor passed by
    // value is closed when the call returns.
    out.open_shim_log = [this](const std::shared_ptr<framework::AppHandle>&, const fs::path&,
                               uint32_t, uint64_t offset,
                               UniqueFd) { shim_log_offsets.push_back(offset); };
    return out;
  }

  framework::CommandHandler handler() {
    return
        [this](framework::Invoke call) { return app::dispatch(table, runtime, std::move(call)); };
  }
  // Starts a command and returns at once, for tests that need it to stay pending; `call` below
  // waits for the answer instead.
  std::shared_ptr<framework::TestCall> begin(const std::string& command, json args) {
    return app::testing::begin_call(handler(), app, command, std::move(args));
  }
  Answer call(const std::string& command, json args) {
    return app::testing::call_through(handler(), app, command, std::move(args));
  }
  Answer launch(const json& channel, const std::string& token = "game-token") {
    return call("launch_game_cmd", json{{"channel", channel}, {"token", token}});
  }
  Answer message(const std::string& text) {
    return call("send_global_message", json{{"message", text}});
  }

  app::AppState& state() { return *app->states().get<app::AppState>(); }
  app::PatcherState& patcher() { return *app->states().get<app::PatcherState>(); }
  // Holds all the events since the app was made, so a test that launches more than once must look
  // only at those added since its last count.
  std::vector<json> busy_events() { return app::testing::payloads(*app, "busy_state_changed"); }

  // Waits until the session of the last launch has ended: it empties the key cell.
  bool session_ended() {
    // The app has no main loop running here, so each poll also runs the work that tasks have
    // posted to it. Both cells must be empty: the key alone would not show that the game's id has
    // been cleared too.
    return test::eventually([&] {
      app->run_pending();
      return !state().game_link_key->get() && !state().running_game_id->get();
    });
  }
  // Reads the result again on each poll, because the game is still writing it while the test
  // waits.
  bool result_has(const fs::path& game_dir, const std::string& line) {
    return test::eventually(
        [&] { return testing::result_has(testing::stand_in_result(game_dir), line); });
  }
  // The value of the game's variable `name` as the stand-in saw it.
  std::string variable(const fs::path& game_dir, const Scrambled& name) {
    // The value follows the equals sign in hex, so a line ending in `=6162` gives the text `ab`. A
    // variable that is set but empty gives an empty string, which differs from the `<absent>`
    // returned when no line matches.
    const std::string prefix = "env " + name.reveal().str() + " =";
    for (const std::string& line : testing::stand_in_result(game_dir)) {
      if (line.starts_with(prefix)) {
        const testing::Bytes value = testing::from_hex(line.substr(prefix.size()));
        return std::string(value.begin(), value.end());
      }
    }
    return "<absent>";
  }

  // Failures become a text that is no hash, so a comparison with it fails visibly instead of
  // stopping the helper.
  std::string sha1_of(const fs::path& game_dir, std::string_view name) {
    auto root = gamefiles::RootDir::open(game_dir);
    if (!root)
      return "<unreadable>";
    auto hash = gamefiles::sha1_file_hex(*root, name);
    return hash ? *hash : "<unreadable>";
  }
  // The configuration of the public channel with the default settings and the stand-in's files.
  std::string public_config_text() {
    return R"({"window_mode":1,"screen_width":1280,"screen_height":720,"bgm":1,"fx_sound":1,)"
           R"("visual_effect":1,"texture_quality":1,"monitor_x":0,"monitor_y":0,"game_sha1":")" +
           sha1_of(public_dir, "quor.dat") + R"(","shim_sha1":")" +
           sha1_of(public_dir, "quor_shim.dll") +
           R"(","channel":"manifest.qzc","multi_client":false,"debug_map":null,)"
           R"("debug_teleport":null,"debug_attack":false,"debug_bridge":null,)"
           R"("debug_quiet":false,"debug_start_delay":null})";
  }

  TempDir dir{QZ_BINARY_DIR};  // outside the temporary folder, which the sandbox lets games read
  TempDir link_dir;
  TempDir discord_dir;
  // Must stay below `dir`: the constructor opens the store from that folder's path, and members
  // are initialised in the order of their declaration.
  app::LocalStore store;
  std::shared_ptr<framework::TestApp> app = framework::TestApp::create();
  std::shared_ptr<framework::TestWindow> main_window;
  app::CommandTable table;
  std::vector<uint64_t> shim_log_offsets;  // written by the link server's task
  const fs::path public_dir = dir / "Quor";
  const fs::path dev_dir = dir / "Quor-Dev";
  // Last: stopped (its tasks ended) before anything they use goes.
  Runtime runtime{Runtime::Options{.workers = 2, .blocking_threads = 4}};
};

// Follows one session from before the launch to after its end, sending a message at each stage.
// The steps in the result are numbered from 1 in script order, so `hold` is step 1, `expect_token`
// step 4 and `wait_quit` step 8.
TEST_F(LaunchCommandsTest, TheStandInGetsItsConfigurationAndTokenAndEndsOnAMessage) {
  const fs::path hold = dir / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  testing::install_stand_in(StandIn::kLinux, public_dir,
                            {"hold " + hold.string(), "mask " + testing::kMaskHex, "connect",
                             "expect_token", "recv", "recv", "recv", "wait_quit", "exit 0"});
  EXPECT_EQ(message("early"), rejected("Game IPC disconnected")) << "no game";
  const json unnamed = {{"name", ""}, {"path", "manifest.qzc"}};
  EXPECT_EQ(launch(unnamed, "the-players-game-token"), resolved(nullptr));
  // The command answers once the game has started, not when it ends: the state is idle again
  // although the game is still held at the FIFO.
  EXPECT_EQ(busy_events(), (std::vector<json>{"launching", "idle"}));
  EXPECT_EQ(state().busy->get(), app::BusyState::kIdle);
  EXPECT_EQ(message("early"), rejected("Game IPC disconnected")) << "not connected yet";
  { UniqueFd release(::open(hold.c_str(), O_WRONLY | O_CLOEXEC)); }

  ASSERT_TRUE(result_has(public_dir, "step 4 message token " + hex_text("the-players-game-token")));
  // The game having its token does not prove that the launcher has published the queue yet, and
  // until then a message is refused as disconnected. Hence the second wait before the first
  // message is sent.
  ASSERT_TRUE(test::eventually([&] { return state().game_link_queue->get() != nullptr; }));
  EXPECT_EQ(message(""), resolved(nullptr));
  // The limit is 8388570 bytes. With the 38 bytes that the body of an empty message takes, the
  // largest body is 8388608 bytes, exactly 8 MiB; one more `q` is refused before it reaches the
  // queue, and the connection stays usable for `quit`.
  const std::string largest(kMaxGlobalMessage, 'q');
  EXPECT_EQ(message(largest), resolved(nullptr));
  EXPECT_EQ(message(largest + "q"),
            rejected("message too large for the game link: 8388571 bytes (at most 8388570)"));
  EXPECT_EQ(message("quit"), resolved(nullptr));
  ASSERT_TRUE(session_ended());
  EXPECT_FALSE(state().game_window->get());
  EXPECT_EQ(message("late"), rejected("Game IPC disconnected")) << "the game has ended";
  EXPECT_TRUE(main_window->closed()) << "the session closes the launcher";

  // Read only after the session has ended, so the result is complete and the checks below need no
  // waiting.
  const std::vector<std::string> result = testing::stand_in_result(public_dir);
  EXPECT_TRUE(testing::result_has(result, "step 5 message tick"));
  EXPECT_TRUE(testing::result_has(result, "step 6 message global ")) << "the empty message";
  EXPECT_TRUE(testing::result_has(result, "step 7 message global " + hex_text(largest)));
  EXPECT_TRUE(testing::result_has(result, "step 8 quit"));
  const std::string config = public_config_text();
  EXPECT_TRUE(testing::result_has(result, "config plain " + hex_text(config)));
  // The map variable carries the path of the map file, not its contents.
  EXPECT_TRUE(
      testing::result_has(result, "map plain " + hex_text((dir / "vfs-map-Quor.bin").string())));
  // The public channel asks for no shim log, so the viewer callback was not called.
  EXPECT_TRUE(shim_log_offsets.empty());
}

TEST_F(LaunchCommandsTest, ThePythonPeerOpensTheSealedValuesAndEachLaunchSealsAfresh) {
  const fs::path peer = test::source_dir() / "tests/peers/game_link/game_link_peer.py";
  test::PeerProcess python({"python3", peer.string()});
  python.write_line("mask " + testing::kMaskHex);
  ASSERT_EQ(python.read_line(), "ok");
  const LinkSettings names = built_in_link_settings();
  std::vector<std::string> configs;
  for (int round = 0; round < 2; ++round) {
    testing::install_stand_in(StandIn::kLinux, public_dir, {"exit 0"});
    ASSERT_EQ(launch(kPublic), resolved(nullptr));
    ASSERT_TRUE(session_ended());
    // The key travels as plain hex while the other two values are sealed under it and the mask.
    // Its 32 bytes give 64 lower-case digits.
    const std::string key = variable(public_dir, names.key_var);
    const std::string config = variable(public_dir, names.config_var);
    const std::string map = variable(public_dir, names.map_path_var);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_TRUE(std::all_of(key.begin(), key.end(),
                            [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    // The peer keeps the mask from before the loop, but each launch makes a new key, so it must be
    // told the key in every round.
    python.write_line("key " + key);
    ASSERT_EQ(python.read_line(), "ok");
    // The nonce: 24 hex digits, its last 16 the counter in little-endian.
    ASSERT_GT(config.size(), 25u);
    // The configuration is the first value sealed under the new key, so its counter is 0; the map
    // path is the second, and 1 in little-endian puts the `01` first. The first 8 digits are left
    // out of the comparison, and the colon checked at the end parts the nonce from the rest.
    EXPECT_EQ(config.substr(8, 17), "0000000000000000:");
    EXPECT_EQ(map.substr(8, 17), "0100000000000000:");
    python.write_line("open_hex " + config);
    const std::string opened = python.read_line();
    ASSERT_TRUE(opened.starts_with("plain ")) << opened;
    // Drops the six characters of `plain ` and decodes the hex after it.
    const testing::Bytes plain = testing::from_hex(opened.substr(6));
    const std::string text(plain.begin(), plain.end());
    EXPECT_EQ(text, public_config_text());
    python.write_line("open_hex " + map);
    EXPECT_EQ(python.read_line(), "plain " + hex_text((dir / "vfs-map-Quor.bin").string()));
    configs.push_back(config);
  }
  // Both were sealed with counter 0, so the difference has to come from the key and the first 8
  // digits of the nonce.
  EXPECT_NE(configs[0], configs[1]) << "equal settings, fresh key and nonce";
}

TEST_F(LaunchCommandsTest, OnlyADevelopmentChannelWithoutPatchingPassesTheShimLogStart) {
  // A key in the verification store that serves as a marker: the script makes the game ask for its
  // removal right after the log request, and the test watches for it to go.
  const std::string record = "00112233445566778899AABBCCDDEEFF00112233";
  struct Case {
    json channel;
    fs::path game_dir;
    // Without a value the game has no log file when it is launched.
    std::optional<std::string> log;
    std::vector<uint64_t> expected;
  };
  // The log `four` with its line feed is 5 bytes, so the viewer starts at 5; with no file it
  // starts at 0. Without `noPatch` nothing is passed on. The last case has `noPatch`, but its path
  // with the spaces trimmed is the public one, so it runs in the public directory and passes
  // nothing either.
  const std::vector<Case> cases = {
      {kDev, dev_dir, "four\n", {5}},
      {kDev, dev_dir, std::nullopt, {0}},
      {{{"name", "Dev"}, {"path", "dev.qzc"}}, dev_dir, "x\n", {}},
      {{{"path", " manifest.qzc "}, {"noPatch", true}}, public_dir, "x\n", {}},
  };
  for (const Case& c : cases) {
    // The earlier session has ended by now, so no task is writing to this vector.
    shim_log_offsets.clear();
    // Put back for each case, since the game of the case before has had it removed.
    ASSERT_TRUE(
        app::store_put_sealed(patcher().verification, kv::bytes_of(record), kv::bytes_of("{}")));
    testing::install_stand_in(StandIn::kLinux, c.game_dir,
                              {"mask " + testing::kMaskHex, "connect", "open_log",
                               "forget " + record, "log more", "wait_quit", "exit 0"});
    // An earlier case may have left a log in the same directory, and its size would change the
    // expected start.
    fs::remove(c.game_dir / "Settings" / "quor_shim.log");
    fs::create_directories(c.game_dir / "Settings");
    if (c.log)
      test::write_file(c.game_dir / "Settings" / "quor_shim.log", *c.log);
    ASSERT_EQ(launch(c.channel), resolved(nullptr)) << c.channel;
    // The link server handles the game's frames in order: once the record is gone, the log
    // request before it has been handled.
    ASSERT_TRUE(test::eventually([&] {
      // The outer value tells whether the store could be read, the inner one whether the record
      // exists. Only a successful read that finds nothing ends the wait, so a read error is not
      // taken for a removal.
      auto value = app::store_get_sealed(patcher().verification, kv::bytes_of(record));
      return value && !value->has_value();
    }));
    EXPECT_EQ(shim_log_offsets, c.expected) << c.channel;
    // Step 5 is `log more`. The start was measured before the game ran, so what the game logs
    // cannot move it.
    ASSERT_TRUE(result_has(c.game_dir, "step 5 ok"));
    EXPECT_EQ(message("quit"), resolved(nullptr));
    ASSERT_TRUE(session_ended());
  }
}

TEST_F(LaunchCommandsTest, ASandboxedLaunchKeepsTheGameFromTheStore) {
  // Making a token here only probes whether the kernel supports Landlock, so that the test is
  // skipped where a sandboxed launch could not work.
  platform::LandlockSandbox sandbox;
  if (auto token = sandbox.create_restricted_token(); !token)
    GTEST_SKIP() << "this kernel offers no Landlock: " << token.error();
  // The launcher's base directory lies in the user's data folder: its channels are sandboxed.
  test::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  // Without this check, a launch that took the unsandboxed path would fail further down with a
  // less telling message.
  ASSERT_TRUE(gamefiles::sandbox_enabled(patcher(), app::public_channel()));
  // Landlock rules refer to opened files, so a path has to exist before a rule can be made for it.
  fs::create_directories(dir / "Vault");
  test::write_file(dir / "vfs-map-Quor.bin", "map");
  fs::path store_file;
  // Any regular file of the store will do, since the game must be able to read none of them. The
  // assertion after the loop keeps an empty path from making the denied read meaningless.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "PRIVATE_DATA_DO_NOT_SHARE")) {
    if (entry.is_regular_file())
      store_file = entry.path();
  }
  ASSERT_FALSE(store_file.empty());
  // The second read is the control: the game must still read its own files, otherwise a sandbox
  // that denies everything would pass too.
  testing::install_stand_in(
      StandIn::kLinux, public_dir,
      {"mask " + testing::kMaskHex, "connect", "expect_token", "read " + store_file.string(),
       "read quor_shim.dll", "wait_quit", "exit 0"});
  ASSERT_EQ(launch(kPublic), resolved(nullptr));
  // Steps run in order, so once step 5 is in the result the line of step 4 is there as well.
  // EACCES is the error Landlock gives for a file access it denies.
  ASSERT_TRUE(result_has(public_dir, "step 5 ok"));
  EXPECT_TRUE(testing::result_has(testing::stand_in_result(public_dir),
                                  "step 4 error " + std::to_string(EACCES)));
  ASSERT_TRUE(test::eventually([&] { return state().game_link_queue->get() != nullptr; }));
  EXPECT_EQ(message("quit"), resolved(nullptr));
  ASSERT_TRUE(session_ended());
  EXPECT_TRUE(testing::result_has(testing::stand_in_result(public_dir), "step 6 quit"));
}

TEST_F(LaunchCommandsTest, TheWindowsStandInRunsThroughWineAndItsRelay) {
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty())
    GTEST_SKIP() << why;
  // Starts from the fixture's environment, then takes Wine's variables in place of the launcher's
  // and names the relay program through which a Windows game reaches the link.
  LaunchEnvironment under_wine = environment();
  under_wine.launcher_env = wine.environment();
  under_wine.relay = QZ_LINK_RELAY_EXE;
  // Registers the commands again so that this test's launches use the Wine environment and not the
  // one given in the constructor.
  register_launch_commands(table, std::move(under_wine));
  testing::install_stand_in(
      StandIn::kWindows, public_dir,
      {"mask " + testing::kMaskHex, "connect", "expect_token", "wait_quit", "exit 0"});
  ASSERT_EQ(launch(kPublic, "wine-token"), resolved(nullptr));
  ASSERT_TRUE(result_has(public_dir, "step 3 message token " + hex_text("wine-token")))
      << wine.log_tail();
  ASSERT_TRUE(test::eventually([&] { return state().game_link_queue->get() != nullptr; }));
  EXPECT_EQ(message("quit"), resolved(nullptr));
  ASSERT_TRUE(session_ended());
  const std::vector<std::string> result = testing::stand_in_result(public_dir);
  EXPECT_TRUE(testing::result_has(result, "step 4 quit"));
  EXPECT_TRUE(testing::result_has(result, "config plain " + hex_text(public_config_text())));
  wine.wait_for_server();  // before the prefix's folder goes
}

TEST_F(LaunchCommandsTest, FailuresLeaveTheBusyStateIdleAndNameTheCause) {
  fs::create_directories(public_dir);
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string expected;
  };
  const fs::path exe = public_dir / "quor.dat";
  // The cases fail at two places. `stat` follows links, so a missing file and a dangling link are
  // both reported as not found. A directory or a FIFO passes `stat` and is then refused by the
  // integrity check, which counts only a regular file as present.
  const std::vector<Case> cases = {
      {"missing", [] {}, "Game executable not found at " + exe.string()},
      {"dangling link", [&] { fs::create_symlink(dir / "nowhere", exe); },
       "Game executable not found at " + exe.string()},
      {"a directory",
       [&] {
         testing::install_stand_in(StandIn::kLinux, public_dir, {"exit 0"});
         fs::remove(exe);
         fs::create_directory(exe);
       },
       "Integrity: quor.dat is missing. Run Verify Integrity."},
      {"a FIFO",
       [&] {
         testing::install_stand_in(StandIn::kLinux, public_dir, {"exit 0"});
         fs::remove(exe);
         ASSERT_EQ(::mkfifo(exe.c_str(), 0600), 0);
       },
       "Integrity: quor.dat is missing. Run Verify Integrity."},
  };
  for (const Case& c : cases) {
    // Clears whatever the case before left under this name: a link, a directory or a FIFO. A link
    // is removed itself and not followed.
    fs::remove_all(exe);
    c.make();
    // Events add up over the cases, so only those sent after this count are compared.
    const size_t events = busy_events().size();
    EXPECT_EQ(launch(kPublic), rejected(c.expected)) << c.what;
    const std::vector<json> sent = busy_events();
    EXPECT_EQ(std::vector<json>(sent.begin() + static_cast<ptrdiff_t>(events), sent.end()),
              (std::vector<json>{"launching", "idle"}))
        << c.what;
    EXPECT_EQ(state().busy->get(), app::BusyState::kIdle);
    // A failed launch must leave no game id behind.
    EXPECT_FALSE(state().running_game_id->get());
  }
}

TEST_F(LaunchCommandsTest, ATokenIsWipedWhenTheLaunchFails) {
  // The game directory does not exist, so the launch fails at its first check, before the token
  // has been used.
  LaunchInputs inputs{.game_dir = public_dir, .token = std::string(64, 't')};
  // The bytes are read through a pointer taken before the call. `inputs` is passed by reference
  // and outlives the call, so its buffer can still be looked at afterwards.
  const char* buffer = inputs.token.data();
  const LaunchEnvironment env = environment();
  Result<void> launched = launch_game(app, state(), patcher().sandbox, inputs, env);
  ASSERT_FALSE(launched);
  EXPECT_TRUE(std::all_of(buffer, buffer + 64, [](char c) { return c == 0; }));
}

// The link's socket is bound before the game runs: when it cannot be, the game never runs.
TEST_F(LaunchCommandsTest, AGameWhoseLinkCannotBeBoundNeverRuns) {
  testing::install_stand_in(StandIn::kLinux, public_dir, {"exit 0"});
  // A regular file stands where the link's folder should be, so no socket can be created below it.
  const fs::path not_a_folder = dir / "link-file";
  test::write_file(not_a_folder, "");
  LaunchEnvironment env = environment();
  env.link_dir = not_a_folder;
  LaunchInputs inputs{.game_dir = public_dir, .token = "game-token"};
  Result<void> launched = launch_game(app, state(), patcher().sandbox, inputs, env);
  ASSERT_FALSE(launched);
  // The socket's name goes on with the id of the held process, which differs in each run, so only
  // the start of the message is compared.
  EXPECT_TRUE(
      launched.error().starts_with("cannot serve the game link at " + not_a_folder.string() + "/"))
      << launched.error();
  EXPECT_TRUE(testing::stand_in_result(public_dir).empty()) << "the game ran";
}

TEST_F(LaunchCommandsTest, ASecondLaunchWhileBusyIsRefusedAndChangesNothing) {
  testing::install_stand_in(StandIn::kLinux, public_dir, {"exit 0"});
  // Both states come from other work in progress. A refused launch must leave the state as it
  // found it, since resetting it to idle would let a third launch through while that work still
  // runs.
  for (app::BusyState busy : {app::BusyState::kLaunching, app::BusyState::kPatching}) {
    state().busy->set(busy);
    EXPECT_EQ(launch(kPublic), rejected("App is busy"));
    EXPECT_EQ(state().busy->get(), busy);
  }
  // Setting the cell directly sends no event, so an event seen here would have come from the
  // refused launches.
  EXPECT_TRUE(busy_events().empty());
  EXPECT_FALSE(state().game_link_key->get()) << "nothing launched";
  EXPECT_TRUE(fs::exists(public_dir / "Settings" / "settings.toml"))
      << "the settings are migrated before the busy check";
}

TEST_F(LaunchCommandsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const std::string prefix = "invalid args `";
  struct Case {
    std::string args;
    std::string expected;
  };
  // Covers both arguments: missing ones, wrong types at the top and inside the channel, and a
  // repeated field.
  const std::vector<Case> cases = {
      {R"({"token":"t"})",
       "invalid args `channel` for command `launch_game_cmd`: command "
       "launch_game_cmd missing required key channel"},
      {R"({"channel":{"path":"manifest.qzc"}})",
       "invalid args `token` for command `launch_game_cmd`: command launch_game_cmd missing "
       "required key token"},
      {R"({"channel":{"path":7},"token":"t"})",
       "invalid args `channel` for command `launch_game_cmd`: invalid type: integer `7`, "
       "expected a string"},
      {R"({"channel":{"path":"a","path":"b"},"token":"t"})",
       "invalid args `channel` for command `launch_game_cmd`: duplicate field `path`"},
      {R"({"channel":{"path":"manifest.qzc"},"token":false})",
       "invalid args `token` for command `launch_game_cmd`: invalid type: boolean `false`, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    // The arguments are passed as raw text because a `json` object cannot hold the same key twice,
    // so the duplicate field would be lost before the command saw it.
    framework::TestApp::Call made = app->call_text("launch_game_cmd", c.args);
    ASSERT_TRUE(handler()(std::move(made.invoke)));
    EXPECT_EQ(app::testing::wait_answer(*made.record), rejected(c.expected)) << c.args;
  }
  EXPECT_TRUE(busy_events().empty());
  // This is the state of a freshly made app. Not even a passage through launching and idle has
  // happened.
  EXPECT_EQ(state().busy->get(), app::BusyState::kCheckingForUpdates);
  // Contrast with the busy refusal above, where the settings file is already written: arguments
  // are parsed before the settings are migrated.
  EXPECT_FALSE(fs::exists(public_dir / "Settings"));
  EXPECT_EQ(call("send_global_message", json::object()),
            rejected("invalid args `message` for command `send_global_message`: command "
                     "send_global_message missing required key message"));
}

// No game runs here. The test puts a key and a queue into the state itself and plays the link
// server by reading the queue's other end.
TEST_F(LaunchCommandsTest, AFullQueueHoldsTheMessageButNoWorkerAndKeepsTheOrder) {
  const testing::Bytes session = testing::from_hex(testing::kSessionHex);
  const testing::Bytes mask = testing::from_hex(testing::kMaskHex);
  auto key = make_link_key(SecretKey<32>(std::span<const uint8_t, 32>(session)),
                           Scrambled::of(std::string(mask.begin(), mask.end())));
  // Held in an optional so that the test can destroy the receiving end later, as the end of a
  // connection would.
  auto queue = std::make_optional(make_bounded_queue<std::vector<uint8_t>>(kOutboundQueueCapacity));
  state().game_link_key->set(key);
  state().game_link_queue->set(std::make_shared<LinkQueueSender>(LinkQueueSender{queue->sender}));

  for (size_t i = 0; i < kOutboundQueueCapacity; ++i)
    ASSERT_EQ(message("m" + std::to_string(i)), resolved(nullptr));
  // There are two waiting messages because the runtime has two workers. If each held its worker,
  // the four launch calls below would find none free and never answer; lacking a token, they are
  // refused quickly and start nothing.
  auto waiting = begin("send_global_message", json{{"message", "m32"}});
  auto also_waiting = begin("send_global_message", json{{"message", "m33"}});
  // Task commands still answer on both workers.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(call("launch_game_cmd", json{{"channel", kPublic}}).ok, false);
  // Nothing has been read from the queue yet, so no room can have appeared.
  EXPECT_FALSE(waiting->answer());

  auto text_of = [&](const std::vector<uint8_t>& body) {
    std::optional<std::vector<uint8_t>> plain = open_body(*key, body);
    // The opened body starts with the bytes 02 01, and the text begins at byte 10. The size is
    // tested before the bytes are read, so a short body gives the marker text and no read past its
    // end.
    if (!plain || plain->size() < 10 || (*plain)[0] != 0x02 || (*plain)[1] != 0x01)
      return std::string("<not a global message>");
    return std::string(plain->begin() + 10, plain->end());
  };
  std::vector<std::string> got;
  for (size_t i = 0; i < kOutboundQueueCapacity + 2; ++i) {
    std::optional<std::vector<uint8_t>> body;
    // The last two bodies reach the queue only after earlier ones have made room, and then through
    // tasks on other threads, so each read is polled.
    ASSERT_TRUE(
        test::eventually([&] { return (body = queue->receiver.try_receive()).has_value(); }));
    got.push_back(text_of(*body));
  }
  for (size_t i = 0; i < kOutboundQueueCapacity; ++i)
    EXPECT_EQ(got[i], "m" + std::to_string(i));
  // The two messages waited at the same time and may enter in either order. Only their place after
  // all the queued ones is fixed, so they are sorted before the comparison.
  std::vector<std::string> last(got.end() - 2, got.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"m32", "m33"}));
  EXPECT_EQ(app::testing::wait_answer(*waiting), resolved(nullptr));
  EXPECT_EQ(app::testing::wait_answer(*also_waiting), resolved(nullptr));

  // An empty message is a 38-byte body, a 42-byte frame.
  ASSERT_EQ(message(""), resolved(nullptr));
  // One try is enough here: the message was answered, which happens after it has entered the
  // queue.
  std::optional<std::vector<uint8_t>> empty = queue->receiver.try_receive();
  ASSERT_TRUE(empty);
  EXPECT_EQ(text_of(*empty), "");
  // With no text the plaintext is just its 10 leading bytes; sealing adds 28 to make 38, and the
  // frame adds 4 to make 42.
  EXPECT_EQ(encode_frame(*empty)->size(), 42u);

  // The connection ends while a message waits for room.
  for (size_t i = 0; i < kOutboundQueueCapacity; ++i)
    ASSERT_EQ(message("f"), resolved(nullptr));
  auto stranded = begin("send_global_message", json{{"message", "stranded"}});
  // The state still holds its sender while the receiver goes, so the waiting message learns that
  // the channel is closed. Once the cell is empty too, the answer is the ordinary one for no
  // connection.
  queue.reset();
  EXPECT_EQ(app::testing::wait_answer(*stranded), rejected("channel closed"));
  state().game_link_queue->set(nullptr);
  EXPECT_EQ(message("x"), rejected("Game IPC disconnected"));
}

// A hash recorded by patching may replace reading the file only when it was recorded for the
// directory being launched and under exactly the requested name; otherwise the file itself is
// hashed.
TEST(GameFileSha1, TheVerifiedMapAnswersOnlyForItsOwnDirectoryAndExactName) {
  TempDir dir;
  app::LocalStore store = app::testing::open_store(dir.path());
  app::PatcherState patcher = app::new_patcher_state(dir.path(), dir.path(), nullptr, store);
  const app::ChannelArg channel = app::public_channel();
  fs::create_directories(patcher.game_dir);
  test::write_file(patcher.game_dir / "quor.dat", "the game");
  const std::string on_disk = to_hex(sha1(kv::bytes_of("the game")));
  // Forty times `a` is shaped like a SHA-1 but is not the file's, so the answer shows which source
  // it came from.
  const std::string recorded(40, 'a');
  const auto map = [](app::FileHashMap hashes) {
    return std::make_shared<const app::PatchedHashes>(app::PatchedHashes{1, std::move(hashes)});
  };
  struct Case {
    const char* what;
    std::optional<fs::path> patched_dir;
    std::shared_ptr<const app::PatchedHashes> hashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"never patched", std::nullopt, nullptr, on_disk},
      {"another directory", dir / "Quor-Beta", map({{"quor.dat", recorded}}), on_disk},
      {"letter case differs", patcher.game_dir, map({{"Quor.dat", recorded}}), on_disk},
      {"empty map", patcher.game_dir, map({}), on_disk},
      {"exact key", patcher.game_dir, map({{"quor.dat", recorded}}), recorded},
  };
  for (const Case& c : cases) {
    patcher.last_patched_dir->set(c.patched_dir);
    patcher.last_patched_hashes->set(c.hashes);
    // Kept in a local because the raw pointer passed on below is valid only while this owner
    // lives.
    auto verified = app::patched_hashes_for_channel(patcher, channel);
    EXPECT_EQ(game_file_sha1(patcher, channel, verified.get(), "quor.dat").value_or("<error>"),
              c.expected)
        << c.what;
  }
  // This file is neither in a map nor on disk, so there is no hash at all.
  EXPECT_FALSE(game_file_sha1(patcher, channel, nullptr, "quor_shim.dll"));
}

}  // namespace
}  // namespace qz::launch
