/*
 * Checks how prepare_sandbox_policy turns a SandboxPlan into grants on a sandbox. Two tests pass
 * it a ScriptedSandbox, which records calls and fails on request, so the order of the grants and
 * the exact error texts can be compared. The last test uses the real LandlockSandbox and probes
 * through the returned token what can be read. The fixture supplies the plan's paths, and each
 * test lays out the files under them before the call.
 */
#include "platform/sandboxed_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/landlock_sandbox.h"
#include "platform/testing/scripted_sandbox.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSandbox;

// gtest builds a new fixture for each test, so the tests share no files; the cases looped over
// inside one test do share the directory.
class SandboxedStartTest : public ::testing::Test {
 protected:
  // Only names the paths and creates none of them. Each test decides which exist, and that
  // matters: a vault or map that is absent gets no call at all.
  SandboxPlan plan(bool grant) const {
    return {.game_dir = dir_ / "Quor",
            .vault_dir = dir_ / "Vault",
            .map_path = dir_ / "vfs-map-Quor.bin",
            .grant = grant};
  }

  TempDir dir_{QZ_BINARY_DIR};
};

TEST_F(SandboxedStartTest, GrantsInOrderEachMadeOrOnlyEnsuredByTheGrantFlag) {
  const std::string g = (dir_ / "Quor").string();
  const std::string v = (dir_ / "Vault").string();
  const std::string m = (dir_ / "vfs-map-Quor.bin").string();
  struct Case {
    const char* name;
    bool grant;
    // Whether Vault and the map file exist on disk; the plan names both either way.
    bool vault_and_map;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"grant flag",
       true,
       true,
       {"grant read " + g, "grant write " + g + "/Settings", "grant write " + g + "/ScreenShot",
        "grant read " + v, "grant read " + m}},
      {"check only",
       false,
       true,
       {"ensure read " + g, "ensure write " + g + "/Settings", "ensure write " + g + "/ScreenShot",
        "ensure read " + v, "ensure read " + m}},
      {"no vault, no map",
       false,
       false,
       {"ensure read " + g, "ensure write " + g + "/Settings",
        "ensure write " + g + "/ScreenShot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, or the third case would still find the second one's
    // vault and map and record five calls instead of three. This removes the temporary directory
    // itself too; create_directories makes it again along with Quor.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_ / "Quor");
    if (c.vault_and_map) {
      fs::create_directories(dir_ / "Vault");
      test::write_file(dir_ / "vfs-map-Quor.bin", "map");
    }
    ScriptedSandbox sandbox;
    Result<std::shared_ptr<SandboxToken>> token = prepare_sandbox_policy(sandbox, plan(c.grant));
    ASSERT_TRUE(token) << token.error();
    // Compares the whole list, so an extra, missing or reordered call fails as well.
    EXPECT_EQ(sandbox.calls, c.calls);
    // The setup made only Quor, so both subfolders must have come into being during the call, in
    // check-only mode too.
    EXPECT_TRUE(fs::is_directory(dir_ / "Quor" / "Settings"));
    EXPECT_TRUE(fs::is_directory(dir_ / "Quor" / "ScreenShot"));
  }
}

TEST_F(SandboxedStartTest, EachStepFailsWithItsText) {
  // The vault and map must exist here, since absent ones are skipped and their scripted failures
  // would never be reached.
  fs::create_directories(dir_ / "Vault");
  test::write_file(dir_ / "vfs-map-Quor.bin", "map");
  struct Case {
    const char* name;
    // Empty lets token creation succeed, so the case goes on to a later step.
    std::string token_failure;
    bool applies;
    fs::path failing;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no Landlock",
       "Landlock is not available: Function not implemented (os error 38)",
       true,
       {},
       "Sandbox: failed to create restricted token: Landlock is not available: Function not "
       "implemented (os error 38)"},
      {"not applying",
       "",
       false,
       {},
       "Sandbox: restricted token lacks SeChangeNotifyPrivilege (bypass-traverse-checking); every "
       "sandboxed path (game dir, vault) would be unreachable. Aborting sandboxed launch."},
      {"game dir", "", true, dir_ / "Quor",
       "Sandbox: failed to grant game dir: grant_path " + (dir_ / "Quor").string() + ": scripted"},
      {"vault", "", true, dir_ / "Vault",
       "Sandbox: failed to grant vault dir: grant_path " + (dir_ / "Vault").string() +
           ": scripted"},
      {"map", "", true, dir_ / "vfs-map-Quor.bin",
       "Sandbox: failed to grant vfs map: grant_path " + (dir_ / "vfs-map-Quor.bin").string() +
           ": scripted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSandbox sandbox;
    sandbox.token_failure = c.token_failure;
    sandbox.applies = c.applies;
    // The first two cases stop before any path is granted and so name no failing path.
    if (!c.failing.empty())
      sandbox.failing.insert(c.failing);
    Result<std::shared_ptr<SandboxToken>> token = prepare_sandbox_policy(sandbox, plan(false));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), c.text);
  }

  // A failing Settings or ScreenShot grant never stops the start.
  ScriptedSandbox sandbox;
  sandbox.failing = {dir_ / "Quor" / "Settings", dir_ / "Quor" / "ScreenShot"};
  EXPECT_TRUE(prepare_sandbox_policy(sandbox, plan(true)));
}

// Folders that are not what they should be: the start goes on, and the policy covers nothing
// beyond the game directory, vault and map (and the baseline).
TEST_F(SandboxedStartTest, ALinkedSettingsAndAScreenShotFileWidenNothing) {
  LandlockSandbox sandbox;
  if (auto probe = sandbox.create_restricted_token(); !probe)
    GTEST_SKIP() << "this kernel offers no Landlock: " << probe.error();
  fs::create_directories(dir_ / "Quor");
  fs::create_directories(dir_ / "home");
  test::write_file(dir_ / "home" / "secret.txt", "the player's own");
  // The link lies inside the granted game directory but leads outside it; a grant that followed it
  // would open all of home.
  fs::create_directory_symlink(dir_ / "home", dir_ / "Quor" / "Settings");
  // A plain file holds the name, so no ScreenShot directory can be made there.
  test::write_file(dir_ / "Quor" / "ScreenShot", "a file");
  test::write_file(dir_ / "Quor" / "quor.dat", "game");
  Result<std::shared_ptr<SandboxToken>> token = prepare_sandbox_policy(sandbox, plan(false));
  ASSERT_TRUE(token) << token.error();
  const std::string denied = "DENIED (Permission denied (os error 13))";
  EXPECT_EQ((*token)->probe_path_read(dir_ / "Quor" / "quor.dat"), "OK (readable)");
  // Access is decided by where the file really lies, so the route through the readable game
  // directory must not help.
  EXPECT_EQ((*token)->probe_path_read(dir_ / "Quor" / "Settings" / "secret.txt"), denied);
  EXPECT_EQ((*token)->probe_path_read(dir_ / "home" / "secret.txt"), denied);
  // Read by the test itself, not through the token: the file in the way was neither replaced nor
  // emptied.
  EXPECT_EQ(test::read_file(dir_ / "Quor" / "ScreenShot"), "a file");

  // A game directory that is not UTF-8 is a path like any other.
  const fs::path odd = dir_ / std::string("Quor-\xff\xfe");
  fs::create_directories(odd);
  test::write_file(odd / "quor.dat", "game");
  SandboxPlan odd_plan = plan(true);
  odd_plan.game_dir = odd;
  Result<std::shared_ptr<SandboxToken>> odd_token = prepare_sandbox_policy(sandbox, odd_plan);
  ASSERT_TRUE(odd_token) << odd_token.error();
  EXPECT_EQ((*odd_token)->probe_path_read(odd / "quor.dat"), "OK (readable)");
  // The first token could read this file. The second comes from the same sandbox object, yet must
  // cover only its own plan's game directory.
  EXPECT_EQ((*odd_token)->probe_path_read(dir_ / "Quor" / "quor.dat"), denied);
  EXPECT_TRUE(fs::is_directory(odd / "Settings"));
}

}  // namespace
}  // namespace qz::platform
