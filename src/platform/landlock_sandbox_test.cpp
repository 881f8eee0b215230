/*
 * Checks the sandbox against the running kernel: grants are made on real folders, and the probe's
 * text shows what an actual open under the policy answers. The fixture builds a small tree and one
 * token for each test, and skips the test when no token can be made. The tests then change
 * folders, links, grants or tokens and compare the returned counts, error texts and probe answers
 * with what the policy should hold at that point.
 */
#include "platform/landlock_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// A vault and a game directory, with files inside and outside them, in a folder outside the
// policy's baseline (the build tree: the temporary folder is open to every sandboxed program).
class LandlockSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = sandbox_.create_restricted_token();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies use token_
    // without a null check.
    if (!made)
      GTEST_SKIP() << "this kernel offers no Landlock, so the policy cannot be shown: "
                   << made.error();
    token_ = std::move(*made);
    fs::create_directories(vault());
    test::write_file(vault() / "0123abcd", "blob");
    // "Settings" and "ScreenShot" are left out on purpose: grant() has to make them.
    fs::create_directories(game() / "Data");
    test::write_file(game() / "Data" / "a.pak", "game file");
    fs::create_directories(outside());
    test::write_file(outside() / "secret.txt", "outside the policy");
  }

  fs::path vault() const { return dir_ / "Vault"; }
  fs::path game() const { return dir_ / "Quor"; }
  fs::path outside() const { return dir_ / "Elsewhere"; }
  // Gives how many of the four paths (vault, game directory, "Settings", "ScreenShot") hold their
  // grant afterwards.
  int grant(bool repair) {
    return sandbox_.grant_game_user_dirs(vault(), token_->sid(), game(), repair);
  }

  // Members go in reverse order, so the token and the sandbox are gone before the folder they hold
  // entries in.
  TempDir dir_{QZ_BINARY_DIR};
  LandlockSandbox sandbox_;
  std::unique_ptr<SandboxToken> token_;
};

TEST_F(LandlockSandboxTest, ProbesReadOnlyWhatThePolicyGrantsAndLeaveTheCallerFree) {
  // On a new policy a check finds nothing held and so grants all four. It also makes the
  // "Settings" folder that the next line writes into.
  ASSERT_EQ(grant(false), 4);
  test::write_file(game() / "Settings" / "game.ini", "[video]");
  struct Case {
    fs::path path;
    std::string answer;
  };
  const std::string denied = "DENIED (Permission denied (os error 13))";
  // Grants reach downwards only, so dir_ itself is denied although the vault and the game
  // directory lie in it. The missing file gives error 2 and not 13: the lookup fails before
  // Landlock has a file to judge.
  const std::vector<Case> cases = {
      {vault() / "0123abcd", "OK (readable)"},
      {vault(), "OK (readable)"},
      {game() / "Data" / "a.pak", "OK (readable)"},
      {game() / "Data", "OK (readable)"},
      {game() / "Settings" / "game.ini", "OK (readable)"},
      {outside() / "secret.txt", denied},
      {outside(), denied},
      {dir_.path(), denied},
      {vault() / "missing", "DENIED (No such file or directory (os error 2))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(token_->probe_path_read(c.path), c.answer);
  }

  // The policy was applied on throw-away threads only: this thread, and threads it starts, still
  // read outside it.
  EXPECT_EQ(test::read_file(outside() / "secret.txt"), "outside the policy");
  // A new thread inherits the Landlock restrictions of the thread that starts it, so this read
  // would fail if the policy had reached the test's own thread.
  std::string from_new_thread;
  std::thread([&] { from_new_thread = test::read_file(outside() / "secret.txt"); }).join();
  EXPECT_EQ(from_new_thread, "outside the policy");
}

TEST_F(LandlockSandboxTest, ProbingKeepsOnlyExistingPathsThePolicyCannotRead) {
  ASSERT_EQ(grant(false), 4);
  // Two readable, two missing and two denied paths, mixed. Only the denied pair stays, in its
  // first order; outside() / "missing" goes although its folder is denied.
  std::vector<fs::path> paths = {vault() / "0123abcd",  outside() / "secret.txt",
                                 vault() / "missing",   game() / "Data" / "a.pak",
                                 outside() / "missing", outside()};
  probe_sandbox_reads(paths, *token_);
  EXPECT_EQ(paths, (std::vector<fs::path>{outside() / "secret.txt", outside()}));
}

TEST_F(LandlockSandboxTest, AGrantCreatesTheFoldersAndCountsThePathsHoldingTheirAccess) {
  EXPECT_EQ(
      sandbox_.grant_game_user_dirs(dir_ / "NewVault", token_->sid(), dir_ / "Quor-PTR", false), 4);
  for (const fs::path& made : {dir_ / "NewVault", dir_ / "Quor-PTR", dir_ / "Quor-PTR/Settings",
                               dir_ / "Quor-PTR/ScreenShot"})
    EXPECT_TRUE(fs::is_directory(made)) << made;

  // A game directory that is a file: neither it nor its folders can be made or granted.
  test::write_file(dir_ / "Quor-File", "not a directory");
  // The 1 is the vault. "Quor-File" is a regular file, so the directory check skips it, and the
  // two folders below it cannot exist.
  EXPECT_EQ(sandbox_.grant_game_user_dirs(vault(), token_->sid(), dir_ / "Quor-File", true), 1);

  // A sid that names no token holds nothing, though the folders are made.
  EXPECT_EQ(sandbox_.grant_game_user_dirs(vault(), "landlock:0:0", dir_ / "Quor-Other", true), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "Quor-Other" / "ScreenShot"));

  // Nor does the sid of a token that has gone.
  const std::string sid = token_->sid();
  // The token held the lasting strong reference, so the registry's weak one expires here. `sid` is
  // a copy because sid() returns a reference into the policy that goes away now.
  token_.reset();
  EXPECT_EQ(sandbox_.grant_game_user_dirs(vault(), sid, game(), true), 0);
}

TEST_F(LandlockSandboxTest, AWritableFolderReachedThroughALinkIsNeverGranted) {
  fs::create_directories(game());
  fs::create_directory_symlink(outside(), game() / "Settings");
  // Vault, game directory and "ScreenShot" count; "Settings" is seen as a link and skipped. The
  // read grant on game() does not open the target either, since Landlock judges a file by where it
  // really lies.
  EXPECT_EQ(grant(true), 3);
  // The link's target stays outside the policy.
  EXPECT_EQ(token_->probe_path_read(game() / "Settings" / "secret.txt"),
            "DENIED (Permission denied (os error 13))");
}

TEST_F(LandlockSandboxTest, AReplacedFolderKeepsNoAccessAndACheckGrantsTheNewOne) {
  ASSERT_EQ(grant(false), 4);
  // The vault is replaced by a new directory: the grant followed the old one, which keeps
  // nothing once the new one is granted.
  fs::rename(vault(), dir_ / "OldVault");
  fs::create_directories(vault());
  // Same path, name and content as before, so only the inode tells the new vault from the old one.
  test::write_file(vault() / "0123abcd", "blob");
  EXPECT_EQ(token_->probe_path_read(vault() / "0123abcd"),
            "DENIED (Permission denied (os error 13))");
  // A rename changes the name and not the inode, so the rule still covers the old vault under its
  // new name.
  EXPECT_EQ(token_->probe_path_read(dir_ / "OldVault" / "0123abcd"), "OK (readable)");
  // The check finds the vault's path and access unchanged but another inode there, so it replaces
  // the entry, and the old directory's rule goes with it. The other three are already held and
  // count as well.
  EXPECT_EQ(grant(false), 4);
  EXPECT_EQ(token_->probe_path_read(vault() / "0123abcd"), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read(dir_ / "OldVault" / "0123abcd"),
            "DENIED (Permission denied (os error 13))");
}

TEST_F(LandlockSandboxTest, EnsureGrantsOnlyWhatThePolicyDoesNotHoldExactly) {
  const std::string& sid = token_->sid();
  const fs::path map = dir_ / "vfs-map-Quor.bin";
  test::write_file(map, "map");
  struct Step {
    fs::path path;
    bool write;
    // The value ensure_path_grant should return: true when it made an entry, false when the same
    // one was already held.
    bool granted_now;
  };
  // The order matters, as each row meets the grants left by those above. "Data" goes from no entry
  // (true) to write held (false) to read asked for while write is held (true).
  const std::vector<Step> steps = {
      {game(), false, true},
      {game(), false, false},
      {game() / "Data", true, true},  // a folder inside a read grant: write is another grant
      {game() / "Data", true, false},
      {game() / "Data", false, true},  // read in place of read and write
      {map, false, true},              // a file: its file rights only
      {map, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path.string() + (step.write ? " write" : " read"));
    Result<bool> ensured = sandbox_.ensure_path_grant(sid, step.path, step.write);
    ASSERT_TRUE(ensured) << ensured.error();
    EXPECT_EQ(*ensured, step.granted_now);
  }
  EXPECT_EQ(token_->probe_path_read(map), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read(game() / "Data" / "a.pak"), "OK (readable)");

  // grant_sandbox_path: a grant always makes the entry again, a check only a missing one.
  ASSERT_TRUE(grant_sandbox_path(sandbox_, true, sid, vault()));
  // False shows that the repair above left a read entry for this very directory.
  Result<bool> again = sandbox_.ensure_path_grant(sid, vault(), false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  ASSERT_TRUE(grant_sandbox_path(sandbox_, false, sid, vault()));
  EXPECT_EQ(token_->probe_path_read(vault() / "0123abcd"), "OK (readable)");
}

TEST_F(LandlockSandboxTest, GrantsFailWithTheirPathAndTheCause) {
  const std::string& sid = token_->sid();
  fs::create_directory_symlink(outside(), dir_ / "link");
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string sid;
    std::string text;
  };
  // The link is refused although its target is a directory that could be granted. In the last row
  // the path is fine, so the error can only come from the sid, which is looked up before the path
  // is opened.
  const std::vector<Case> cases = {
      {dir_ / "missing", sid,
       "grant_path " + (dir_ / "missing").string() + ": No such file or directory (os error 2)"},
      {dir_ / "link", sid,
       "grant_path " + (dir_ / "link").string() +
           ": Too many levels of symbolic links (os error 40)"},
      {fifo, sid, "grant_path " + fifo.string() + ": Not a directory (os error 20)"},
      {game(), "landlock:0:0", "grant_path " + game().string() + ": no such sandbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Result<void> granted = sandbox_.grant_path(c.sid, c.path, false);
    ASSERT_FALSE(granted);
    EXPECT_EQ(granted.error(), c.text);
    // The check finds no entry and falls through to the grant, so both calls give the same text,
    // "grant_path" included. Asking for write here and read above shows that the access plays no
    // part in these failures.
    Result<bool> ensured = sandbox_.ensure_path_grant(c.sid, c.path, true);
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error(), c.text);
  }
  // The link's target was never granted.
  EXPECT_EQ(token_->probe_path_read(outside() / "secret.txt"),
            "DENIED (Permission denied (os error 13))");
}

TEST_F(LandlockSandboxTest, TheBaselineOpensTheSystemButNotTheUsersFiles) {
  // Nothing has been granted in this test, so whatever can be read here comes from the baseline
  // alone.
  EXPECT_EQ(token_->probe_path_read("/usr/bin/env"), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read("/etc/passwd"), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read("/proc/self/status"), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read(fs::temp_directory_path()), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read(outside() / "secret.txt"),
            "DENIED (Permission denied (os error 13))");
}

TEST_F(LandlockSandboxTest, AWinePrefixIsMadePrivateWhenMissing) {
  const fs::path relay = dir_ / "quor-link-relay.exe";
  test::write_file(relay, "MZ");
  ASSERT_TRUE(sandbox_.grant_wine(token_->sid(), dir_ / "prefix", relay));
  // Mode 0700 from mkdir; a umask such as 022 takes nothing away from the owner's bits.
  EXPECT_EQ(fs::status(dir_ / "prefix").permissions(), fs::perms::owner_all);
  EXPECT_EQ(token_->probe_path_read(dir_ / "prefix"), "OK (readable)");
  EXPECT_EQ(token_->probe_path_read(relay), "OK (readable)");
  // An existing prefix keeps its mode.
  fs::create_directories(dir_ / "prefix2");
  // 0750 differs from the 0700 a new prefix gets, so a changed mode would show.
  fs::permissions(dir_ / "prefix2",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // mkdir fails with EEXIST here, which is accepted. The relay is granted a second time, which
  // just replaces its entry.
  ASSERT_TRUE(sandbox_.grant_wine(token_->sid(), dir_ / "prefix2", relay));
  EXPECT_EQ(fs::status(dir_ / "prefix2").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(LandlockSandboxTest, EveryTokenHasItsOwnPolicy) {
  ASSERT_EQ(grant(false), 4);
  auto other = sandbox_.create_restricted_token();
  ASSERT_TRUE(other) << other.error();
  // Both sids carry the same process id and differ in the counter: 1 for the fixture's token, 2
  // for this one.
  EXPECT_NE((*other)->sid(), token_->sid());
  // Nothing granted to the second token yet.
  EXPECT_EQ((*other)->probe_path_read(vault() / "0123abcd"),
            "DENIED (Permission denied (os error 13))");
  // The first token's grants are untouched by the making of the second.
  EXPECT_EQ(token_->probe_path_read(vault() / "0123abcd"), "OK (readable)");
}

}  // namespace
}  // namespace qz::platform
