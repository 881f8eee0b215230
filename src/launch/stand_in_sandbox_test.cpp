// The Linux stand-in game started sandboxed after a real check, against the link server: its shim
// loads and reaches the launcher's socket; its script tries reads and writes inside and outside
// what the policy grants; it shows a window on a private X server. The tests run as whichever
// user runs them (root included): Landlock confines root as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launch/game_start.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "platform/landlock_sandbox.h"
#include "platform/testing/scripted_sandbox.h"
#include "testing/child.h"
#include "testing/command.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::hex_text;
using testing::StandIn;

// A base directory outside the temporary folder (which the policy's baseline opens): the
// channel's game directory, the vault and map, another channel's directory, the private store
// and the player's home.
class StandInSandbox : public ::testing::Test {
 protected:
  // Makes the files that the game must be refused. They have to exist, or a read would fail with
  // ENOENT and say nothing about the policy.
  void SetUp() override {
    // Asking for a token is the probe for Landlock. The skip returns before any folder is made,
    // and the test body is then not run.
    if (auto token = sandbox_.create_restricted_token(); !token)
      GTEST_SKIP() << "this kernel offers no Landlock, so no game can start sandboxed: "
                   << token.error();
    for (const char* dir : {"Vault", "home", "Quor-PTR", "PRIVATE_DATA_DO_NOT_SHARE/db"})
      fs::create_directories(dir_ / dir);
    test::write_file(dir_ / "Vault" / "0123abcd", "blob");
    test::write_file(dir_ / "vfs-map-Quor.bin", "map");
    test::write_file(dir_ / "home" / "secret.txt", "the player's own");
    test::write_file(dir_ / "Quor-PTR" / "quor.dat", "another channel");
    test::write_file(dir_ / "PRIVATE_DATA_DO_NOT_SHARE" / "db" / "store", "sealed");
  }

  StartInputs inputs(const std::vector<std::string>& script,
                     const std::vector<std::string>& more_env = {}) {
    testing::install_stand_in(StandIn::kLinux, game_, script);
    std::vector<std::string> env = {"HOME=" + (dir_ / "home").string(),
                                    "XDG_RUNTIME_DIR=" + server_.runtime_dir().string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    StartInputs inputs = testing::checked_start_inputs(
        game_, dir_.path(),
        testing::game_variables(built_in_link_settings(), server_.key(), testing::kSessionHex, "{}",
                                "map"),
        test::environment_with(env));
    // Holds the record for as long as the fixture lives, apart from the copy inside the returned
    // inputs.
    record_ = inputs.check;
    return inputs;
  }

  // The folder members come first because `game_` is built from `dir_`, and the tree must still be
  // there while the server and the record are destroyed.
  TempDir dir_{QZ_BINARY_DIR};
  fs::path game_ = dir_ / "Quor";
  platform::LandlockSandbox sandbox_;
  testing::LinkServerHarness server_;
  std::shared_ptr<const CheckRecord> record_;
};

TEST_F(StandInSandbox, TheGameReachesItsFilesAndTheLinkAndNothingElse) {
  const std::string g = game_.string();
  const std::string d = dir_.path().string();
  // The exact code matters: EACCES is a refusal, while another error would mean that the path
  // itself was wrong.
  const std::string denied = "error " + std::to_string(EACCES);
  struct Case {
    std::string step;
    std::string outcome;
  };
  // The first five are what the policy grants: reading the game, vault and map, and writing in
  // Settings and ScreenShot. The rest are refused, among them writes to the game folder itself and
  // to the shim in it.
  const std::vector<Case> cases = {
      {"read " + g + "/quor_shim.dll", "ok"},
      {"read " + d + "/Vault/0123abcd", "ok"},
      {"read " + d + "/vfs-map-Quor.bin", "ok"},
      {"write " + g + "/Settings/notes.txt", "ok"},
      {"write " + g + "/ScreenShot/shot.png", "ok"},
      {"write " + g + "/new.txt", denied},
      {"write " + g + "/quor_shim.dll", denied},
      {"read " + d + "/PRIVATE_DATA_DO_NOT_SHARE/db/store", denied},
      {"write " + d + "/PRIVATE_DATA_DO_NOT_SHARE/db/more", denied},
      {"read " + d + "/home/secret.txt", denied},
      {"write " + d + "/home/new.txt", denied},
      {"read " + d + "/Quor-PTR/quor.dat", denied},
  };
  // These four lines are steps 1 to 4, and the cases follow from step 5 on. The loop that reads
  // the results depends on this count.
  std::vector<std::string> script = {"mask " + testing::kMaskHex, "connect", "expect_token",
                                     "player 4"};
  for (const Case& c : cases)
    script.push_back(c.step);
  script.push_back("exit 7");
  Result<SandboxedGame> game = start_game_sandboxed(sandbox_, inputs(script));
  ASSERT_TRUE(game) << game.error();
  // Landlock rules stay with a process once applied, so the game remains confined without the
  // policy object.
  EXPECT_EQ(game->policy, nullptr) << "a native game's start lets its policy go";
  Result<fs::path> socket = server_.start(static_cast<uint32_t>(game->process.pid()));
  ASSERT_TRUE(socket) << socket.error();
  EXPECT_EQ(server_.next_state()->mode, 4);
  // The script exits only after its last case, so the result file is complete once the wait
  // returns.
  EXPECT_EQ(game->process.wait(), 7);

  const std::vector<std::string> result = testing::stand_in_result(game_);
  EXPECT_TRUE(testing::result_has(result, "step 3 message token " + hex_text("game-token")));
  for (size_t i = 0; i < cases.size(); ++i) {
    // The first case is step 0 + 5 = 5, and "new.txt", at index 5, is step 10 with the outcome
    // "error 13".
    const std::string line = "step " + std::to_string(i + 5) + " " + cases[i].outcome;
    EXPECT_TRUE(testing::result_has(result, line)) << cases[i].step << " -> " << line;
  }
  // Looks at the disk as well, so the verdict does not rest only on what the game wrote about
  // itself.
  EXPECT_FALSE(fs::exists(game_ / "new.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "home" / "new.txt"));
  EXPECT_TRUE(fs::exists(game_ / "ScreenShot" / "shot.png"));
}

// A scripted sandbox fails at the token, the first thing a sandboxed start needs. The start must
// give up there with the cause in its message, and must not fall back to an unconfined game.
TEST_F(StandInSandbox, WithoutLandlockNothingStarts) {
  platform::testing::ScriptedSandbox absent;
  absent.token_failure = "Landlock is not available: Operation not supported (os error 95)";
  Result<SandboxedGame> game = start_game_sandboxed(absent, inputs({"exit 0"}));
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error(),
            "Sandbox: failed to create restricted token: Landlock is not available: Operation not "
            "supported (os error 95)");
  // No recorded call and no result file together show that nothing was launched, through the
  // sandbox or beside it.
  EXPECT_TRUE(absent.calls.empty());
  EXPECT_TRUE(testing::stand_in_result(game_).empty()) << "the game never ran";
}

TEST_F(StandInSandbox, TheSandboxedGameShowsAWindow) {
  std::optional<test::Child> x =
      test::spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  if (!x)
    GTEST_SKIP() << "Xvfb does not start here (scripts/install-deps.sh installs xvfb)";
  const std::optional<std::string> number = test::read_line(x->out, std::chrono::minutes(2));
  ASSERT_TRUE(number) << "Xvfb named no display";
  // The display number goes into the game's environment, so the X server has to be up and have
  // named it before the start. That server is spawned by the test and runs outside the policy;
  // only the game is confined.
  Result<SandboxedGame> game = start_game_sandboxed(
      sandbox_, inputs({"window Quor sandboxed", "exit 0"}, {"DISPLAY=:" + *number}));
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->process.wait(), 0);
  // Read after the game has ended, so the step's line is already in the file.
  EXPECT_TRUE(testing::result_has(testing::stand_in_result(game_), "step 1 shown"));
  test::end_child(*x);
}

}  // namespace
}  // namespace qz::launch
