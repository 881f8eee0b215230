// The plain start on its own: the environment it builds, the route a file's first bytes choose,
// and the failures of files that cannot run. The stand-in game's run (its environment, folder,
// descriptors and process group as the kernel shows them) is tested with the launch.
#include "platform/game_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// Pairs come first in their given order, then the inherited entries that survive, also in order.
// An inherited entry is dropped when its whole name equals a pair's name with ASCII case ignored,
// so an environment never carries two spellings of one pair's variable.
TEST(GameEnvironment, PairsFirstThenInheritedEntriesWhoseNamesDifferIgnoringAsciiCase) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"QZTCFG", "cfg"}, {"QZTKEY", "key"}, {"QZTMAP", "map"}};
  // The near misses matter here. "QzTkEy=old=still" goes, as its name ends at the first '=' after
  // the start, and a bare "QZTMAP" goes because an entry without '=' is all name. "QZTMAPX" stays,
  // since a shared prefix is no match; "=QZTCFG" stays, since a leading '=' belongs to the name;
  // and É is not folded to E.
  const std::vector<std::string> inherited = {"PATH=/bin",    "qztcfg=old",    "QzTkEy=old=still",
                                              "QZTMAPX=kept", "=C:=C:\\games", "=QZTCFG=kept",
                                              "QZTMAP",       "HOME=/h",       "QZTKÉY=kept",
                                              "NOEQUALS",     "QZTCFG=twice"};
  EXPECT_EQ(game_environment(pairs, inherited),
            (std::vector<std::string>{"QZTCFG=cfg", "QZTKEY=key", "QZTMAP=map", "PATH=/bin",
                                      "QZTMAPX=kept", "=C:=C:\\games", "=QZTCFG=kept", "HOME=/h",
                                      "QZTKÉY=kept", "NOEQUALS"}));
}

class GameProcessStart : public ::testing::Test {
 protected:
  // A game file with `content` and `mode`, held open as the check holds it.
  int game_file(const std::string& content, fs::perms mode) {
    exe_ = dir_ / "quor.dat";
    test::write_file(exe_, content);
    fs::permissions(exe_, mode);
    // Opened after the mode is set; reset() also closes the descriptor of an earlier case. Opening
    // needs only read permission, so a file without an execute bit gets this far and fails at the
    // start instead.
    fd_.reset(::open(exe_.c_str(), O_RDONLY | O_CLOEXEC));
    return fd_.get();
  }
  // Reads exe_ and fd_ at the time of the call, so both must be set first. The options carry only
  // the descriptor's number; fd_ stays its owner and has to outlive the start.
  GameStartOptions options() {
    return GameStartOptions{.exe_path = exe_,
                            .exe_fd = fd_.get(),
                            .game_dir = dir_.path(),
                            .env_pairs = {{"QZTCFG", "c"}},
                            .wine_runner = {"wine"},
                            .launcher_env = std::vector<std::string>{"PATH=/usr/bin:/bin"}};
  }

  TempDir dir_;
  fs::path exe_;
  // Declared after dir_ and so destroyed before it: the file is closed before its folder goes.
  UniqueFd fd_;
};

TEST_F(GameProcessStart, AProgramRunsFromTheHeldDescriptorAndItsExitCodeIsAwaited) {
  for (const auto& [program, code] : {std::pair{"/bin/true", 0}, std::pair{"/bin/false", 1}}) {
    // copy_file refuses an existing target by default, so the first round's copy has to go before
    // the second.
    fs::remove(dir_ / "quor.dat");
    fs::copy_file(program, dir_ / "quor.dat");
    exe_ = dir_ / "quor.dat";
    fd_.reset(::open(exe_.c_str(), O_RDONLY | O_CLOEXEC));
    auto game = start_game_process(options());
    ASSERT_TRUE(game) << game.error().text;
    EXPECT_EQ(game->route(), StartRoute(NativeRoute{}));
    EXPECT_EQ(game->wait(), code);
    // The kernel hands out an exit status only once, so this answer and the one of try_reap must
    // come from a code the game object kept.
    EXPECT_EQ(game->wait(), code) << "once reaped, the same code again";
    EXPECT_EQ(game->try_reap(), code);
  }
}

TEST_F(GameProcessStart, FilesThatCannotRunFailWithTheSystemsText) {
  struct Case {
    const char* what;
    std::string content;
    fs::perms mode;
    GameStartError error;
  };
  const std::string random_bytes = "\x8f\x13\xa7\x00\x42\xee\x91\x07\x3c\xd2\x55\x18";
  // The ELF magic is split into two literals because the hex escape would otherwise take the E for
  // another digit. Codes 13 and 8 are EACCES and ENOEXEC.
  const Case cases[] = {
      {"not executable",
       "\x7f"
       "ELF",
       fs::perms::owner_read | fs::perms::owner_write,
       GameStartError{.code = 13, .text = "Permission denied (os error 13)"}},
      {"random bytes", random_bytes, fs::perms::owner_all,
       GameStartError{.code = 8, .text = "Exec format error (os error 8)"}},
      {"empty", "", fs::perms::owner_all,
       GameStartError{.code = 8, .text = "Exec format error (os error 8)"}},
  };
  for (const Case& c : cases) {
    game_file(c.content, c.mode);
    auto game = start_game_process(options());
    ASSERT_FALSE(game) << c.what;
    EXPECT_EQ(game.error(), c.error) << c.what;
  }
}

TEST_F(GameProcessStart, AWindowsProgramNeedsItsRunnerAndItsFileStillInPlace) {
  // No execute bit is set, and the last start below still succeeds: here it is the runner that is
  // executed, not this file.
  game_file("MZ\x90\x00 rest of a PE", fs::perms::owner_read | fs::perms::owner_write);
  GameStartOptions missing = options();
  // A PATH with one missing folder keeps a wine installed on the machine from being found.
  missing.launcher_env = std::vector<std::string>{"PATH=" + (dir_ / "no-such-folder").string()};
  auto game = start_game_process(missing);
  ASSERT_FALSE(game);
  // The text begins with the runner's name, which tells this ENOENT from that of a missing game
  // folder, whose text has no prefix.
  EXPECT_EQ(game.error(),
            (GameStartError{.code = 2, .text = "wine: No such file or directory (os error 2)"}));

  // A runner that is there: the path must still name the held file.
  GameStartOptions present = options();
  present.wine_runner = {"/bin/true"};
  // A rename keeps the inode, so fd_ now refers to old.dat while the path names a new file. As fd_
  // holds the first inode in use, the new file cannot be given the same number.
  fs::rename(exe_, dir_ / "old.dat");
  test::write_file(dir_ / "quor.dat", "MZ another");
  game = start_game_process(present);
  ASSERT_FALSE(game);
  EXPECT_TRUE(game.error().replaced);
  EXPECT_EQ(game.error().code, std::nullopt);

  fs::remove(dir_ / "quor.dat");
  // Brings the held inode back under its path, so the options that were just refused now pass.
  fs::rename(dir_ / "old.dat", exe_);
  game = start_game_process(present);
  ASSERT_TRUE(game) << game.error().text;
  struct stat st;
  ASSERT_EQ(::fstat(fd_.get(), &st), 0);
  const auto* route = std::get_if<WineRoute>(&game->route());
  ASSERT_NE(route, nullptr);
  // The route must carry the identity of the held file, taken here from the descriptor and not
  // from the path.
  EXPECT_EQ(route->device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(route->inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(game->wait(), 0);
}

TEST_F(GameProcessStart, AMissingGameDirectoryFailsBeforeAnythingRuns) {
  fs::copy_file("/bin/true", dir_ / "quor.dat");
  exe_ = dir_ / "quor.dat";
  fd_.reset(::open(exe_.c_str(), O_RDONLY | O_CLOEXEC));
  // Everything but the folder is valid, so the folder alone can cause the failure.
  GameStartOptions gone = options();
  gone.game_dir = dir_ / "gone";
  auto game = start_game_process(gone);
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error(),
            (GameStartError{.code = 2, .text = "No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace qz::platform
