// The Windows stand-in game (mingw) started sandboxed through Debian's Wine, in a private prefix
// outside the temporary folder: Wine's server runs inside the policy, so the game reads its own
// folder but neither writes there nor reads the player's files, and its shim still reaches the
// launcher through the relay, which starts inside the same policy. A server of the prefix started
// outside the policy holds the start back. One test, so one Wine prefix for the whole run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launch/game_start.h"
#include "launch/integrity_check.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "platform/landlock_sandbox.h"
#include "platform/life_line_child.h"
#include "platform/process.h"
#include "platform/sandboxed_start.h"
#include "platform/testing/wine_peer.h"
#include "platform/wine_server.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::hex_text;
using testing::StandIn;

// "Z:\..." for a path of ours, as Wine shows it to a Windows program.
std::string windows_path(const fs::path& path) {
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Runs Debian's wineserver with `option` in the peer's environment; true when it ends with 0.
bool wineserver(const platform::testing::WinePeer& wine, const std::string& option) {
  Result<int> status =
      platform::run_process({.argv = {"/usr/bin/timeout", "120", "/usr/bin/wineserver", option},
                             .env = wine.environment(),
                             .quiet = true});
  return status && *status == 0;
}

TEST(StandInSandboxUnderWine, TheServerRunsInsideThePolicyAndAnOutsideOneHoldsTheStartBack) {
  platform::LandlockSandbox sandbox;
  if (auto token = sandbox.create_restricted_token(); !token)
    GTEST_SKIP() << "this kernel offers no Landlock: " << token.error();
  TempDir dir(QZ_BINARY_DIR);
  platform::testing::WinePeer wine(dir.path());
  if (const std::string why = wine.start(); !why.empty())
    GTEST_SKIP() << why;
  const fs::path game_dir = dir / "Quor";
  const fs::path home = dir / "home";  // the peer's HOME
  test::write_file(home / "secret.txt", "the player's own");
  fs::create_directories(dir / "Vault");
  test::write_file(dir / "vfs-map-Quor.bin", "map");

  testing::LinkServerHarness server;
  const auto pairs = testing::game_variables(built_in_link_settings(), server.key(),
                                             testing::kSessionHex, "{}", "map");
  std::shared_ptr<const CheckRecord> record;
  const auto start = [&](const std::vector<std::string>& script,
                         std::chrono::milliseconds wait) -> Result<SandboxedGame> {
    testing::install_stand_in(StandIn::kWindows, game_dir, script);
    StartInputs inputs =
        testing::checked_start_inputs(game_dir, dir.path(), pairs, wine.environment());
    inputs.relay = QZ_LINK_RELAY_EXE;
    inputs.wine_server_wait = wait;
    record = inputs.check;
    return start_game_sandboxed(sandbox, inputs);
  };

  const std::string shim = windows_path(game_dir / "quor_shim.dll");
  Result<SandboxedGame> game = start(
      {"mask " + testing::kMaskHex, "connect", "expect_token", "player 2", "read " + shim,
       "write " + windows_path(game_dir / "new.txt"), "read " + windows_path(home / "secret.txt"),
       "write " + windows_path(game_dir / "Settings" / "notes.txt"), "wait_quit", "exit 3"},
      std::chrono::milliseconds(5000));
  ASSERT_TRUE(game) << game.error();
  ASSERT_NE(game->policy, nullptr) << "kept for the relay";
  const auto* route = std::get_if<platform::WineRoute>(&game->process.route());
  ASSERT_NE(route, nullptr);
  Result<fs::path> socket = server.start(static_cast<uint32_t>(game->process.pid()), "game-token",
                                         WineRelay{.runner = {"wine"},
                                                   .environment = wine.environment(),
                                                   .program = QZ_LINK_RELAY_EXE,
                                                   .device = route->device,
                                                   .inode = route->inode,
                                                   .policy = game->policy});
  ASSERT_TRUE(socket) << socket.error();
  EXPECT_EQ(server.next_state()->mode, 2) << wine.log_tail();
  ASSERT_TRUE(server.queue_global("quit"));
  EXPECT_EQ(game->process.wait(), 3);
  const std::vector<std::string> result = testing::stand_in_result(game_dir);
  const std::vector<std::string> expected = {
      "step 3 message token " + hex_text("game-token"),
      "step 5 ok",
      "step 6 error 5",
      "step 7 error 5",
      "step 8 ok",
      "step 9 quit",
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(testing::result_has(result, line))
        << line << "\n"
        << test::read_file(game_dir / "Settings" / "stand_in_result.txt");
  }
  EXPECT_FALSE(fs::exists(game_dir / "new.txt"));
  server.end_launch();
  record.reset();
  game->policy.reset();
  EXPECT_TRUE(test::eventually([&] { return server.stopped(); }));
  wine.wait_for_server();

  // A server started outside the policy (persistent: it stays until told to end).
  ASSERT_TRUE(wineserver(wine, "-p"));
  Result<SandboxedGame> held = start({"exit 4"}, std::chrono::milliseconds(500));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "Sandbox: another Wine program is using " + wine.prefix().string() +
                              "; close it, then press Play again.");
  ASSERT_TRUE(wineserver(wine, "-k"));
  // Bounded only so that a broken server fails the test instead of hanging it.
  ASSERT_TRUE(platform::wait_for_wine_server_end(wine.prefix(), std::chrono::minutes(2)));
  Result<SandboxedGame> after = start({"exit 4"}, std::chrono::milliseconds(5000));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->process.wait(), 4);
  wine.wait_for_server();

  // The relay started first, inside the policy: the server it starts serves the game too, which
  // stays confined.
  testing::install_stand_in(
      StandIn::kWindows, game_dir,
      {"read " + windows_path(home / "secret.txt"), "read " + shim, "exit 6"});
  auto checked = run_integrity_check(game_dir, dir / "Vault", nullptr);
  ASSERT_TRUE(checked) << checked.error();
  Result<std::shared_ptr<platform::SandboxToken>> policy = platform::prepare_sandbox_policy(
      sandbox,
      {.game_dir = game_dir,
       .vault_dir = dir / "Vault",
       .map_path = dir / "vfs-map-Quor.bin",
       .wine = platform::SandboxPlan::Wine{.prefix = wine.prefix(), .relay = QZ_LINK_RELAY_EXE}});
  ASSERT_TRUE(policy) << policy.error();
  struct stat started;
  ASSERT_EQ(::stat((game_dir / "quor.dat").c_str(), &started), 0);
  Result<UniqueFd> relay_rules = (*policy)->restriction();
  ASSERT_TRUE(relay_rules) << relay_rules.error();
  Result<platform::LifeLineChild> relay = platform::LifeLineChild::spawn(
      {.argv = {"wine", QZ_LINK_RELAY_EXE, "1", std::to_string(started.st_dev),
                std::to_string(started.st_ino), server.runtime_dir().string()},
       .env = wine.environment(),
       .quiet = true},
      relay_rules->get());
  ASSERT_TRUE(relay) << relay.error();
  ASSERT_TRUE(test::eventually([&] { return platform::wine_server_running(wine.prefix()); }));
  Result<UniqueFd> game_rules = (*policy)->restriction();
  ASSERT_TRUE(game_rules) << game_rules.error();
  auto confined =
      platform::start_game_process({.exe_path = game_dir / "quor.dat",
                                    .exe_fd = (*checked)->game_executable()->handle.get(),
                                    .game_dir = game_dir,
                                    .env_pairs = pairs,
                                    .launcher_env = wine.environment(),
                                    .restriction = game_rules->get()});
  ASSERT_TRUE(confined) << confined.error().text;
  EXPECT_EQ(confined->wait(), 6);
  const std::vector<std::string> confined_result = testing::stand_in_result(game_dir);
  EXPECT_TRUE(testing::result_has(confined_result, "step 1 error 5"));
  EXPECT_TRUE(testing::result_has(confined_result, "step 2 ok"));
  relay->stop(platform::LifeLineChild::kGrace);
  wine.wait_for_server();  // before the prefix's folder goes
}

}  // namespace
}  // namespace qz::launch
