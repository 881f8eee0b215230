// The plain start of the Linux stand-in game after a real integrity check: what the kernel shows
// of the running game (environment, folder, descriptors, process group), its exit code, the
// texts of starts that fail, and a "quor.dat" renamed over after the check.
#include "launch/game_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "launch/testing/link_server_harness.h"
#include "launch/testing/stand_in.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;
using testing::hex_text;
using testing::StandIn;

// The game's three pairs, under the names the stand-in's shim reads.
std::vector<std::pair<std::string, std::string>> game_pairs() {
  const LinkSettings settings = built_in_link_settings();
  // The order matters: the first test expects these pairs, in this order, as the first three
  // entries of the game's environment.
  return {{settings.config_var.reveal().str(), "sealed-config"},
          {settings.key_var.reveal().str(), "a0a1a2"},
          {settings.map_path_var.reveal().str(), "sealed-map"}};
}

std::string lower(std::string text) {
  for (char& c : text)
    c = ascii_lower(c);
  return text;
}

// Splits the form /proc uses, where a NUL ends each entry. "A=1\0B=2\0" gives two entries: `start`
// goes 0, 4, 8, and 8 is the size, so the last NUL adds no empty entry. Text after the last NUL is
// kept as an entry of its own.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\0', start);
    out.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return out;
}

class PlainStart : public ::testing::Test {
 protected:
  // The check of `game_` without a verified map, and the start's inputs over it.
  StartInputs inputs() { return testing::checked_start_inputs(game_, dir_.path(), game_pairs()); }

  TempDir dir_;
  // Initialised from `dir_`, so it must be declared after it. It isn't const because one test
  // points it at another folder.
  fs::path game_ = dir_ / "Quor";
};

TEST_F(PlainStart, TheGameRunsWithItsPairsFirstInItsFolderItsOwnGroupAndNoOtherDescriptor) {
  const fs::path fifo = dir_ / "hold";
  // The FIFO stops the game at a known point, so that /proc can be read while it surely still
  // runs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::install_stand_in(StandIn::kLinux, game_, {"hold " + fifo.string(), "exit 7"});
  StartInputs start = inputs();
  std::vector<std::string> env = test::environment_with({});
  const auto pairs = game_pairs();
  // Three inherited entries test the removal of old values. The first name in lower case and the
  // second in mixed case must go although their case differs; the third name with an X after it
  // must stay, so comparing only the beginning of a name would fail here.
  env.insert(env.begin(), lower(pairs[0].first) + "=inherited");
  env.push_back(pairs[1].first.substr(0, 2) + lower(pairs[1].first.substr(2)) + "=inherited=too");
  env.push_back(pairs[2].first + "X=kept");
  start.launcher_env = env;
  // A descriptor of ours the game must not get.
  UniqueFd ours(::open("/dev/null", O_RDONLY));

  // `ours` was opened without O_CLOEXEC, so a plain exec would hand it on; the start itself has to
  // keep it from the game.
  Result<platform::GameProcess> game = start_game_plain(start);
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->route(), platform::StartRoute(platform::NativeRoute{}));
  const pid_t pid = game->pid();
  // Opens once the game holds the FIFO's reading end.
  UniqueFd hold(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(hold.valid());

  const fs::path proc = "/proc/" + std::to_string(pid);
  const std::vector<std::string> environ_of = split_nul(test::read_file(proc / "environ"));
  ASSERT_GE(environ_of.size(), 3u);
  EXPECT_EQ(environ_of[0], pairs[0].first + "=sealed-config");
  EXPECT_EQ(environ_of[1], pairs[1].first + "=a0a1a2");
  EXPECT_EQ(environ_of[2], pairs[2].first + "=sealed-map");
  for (size_t i = 3; i < environ_of.size(); ++i) {
    // The search begins at index 1 so that an entry starting with "=" keeps that sign in its name:
    // "=C:=x" has the name "=C:". A value with its own "=" doesn't matter, since the first match
    // ends the name.
    const std::string name = environ_of[i].substr(0, environ_of[i].find('=', 1));
    for (const auto& pair : pairs)
      EXPECT_FALSE(equal_ignoring_ascii_case(name, pair.first)) << environ_of[i];
  }
  EXPECT_NE(std::find(environ_of.begin(), environ_of.end(), pairs[2].first + "X=kept"),
            environ_of.end());
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::canonical(game_));
  std::vector<std::string> fds;
  std::string targets;
  for (const auto& entry : fs::directory_iterator(proc / "fd")) {
    const fs::path target = fs::read_symlink(entry.path());
    targets += entry.path().filename().string() + " " + target.string() + "\n";
    // The game opened the FIFO itself, under a number the test doesn't fix, so it is left out by
    // target. What remains must be the three standard streams.
    if (target != fifo)
      fds.push_back(entry.path().filename().string());
  }
  // A directory listing has no promised order.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << "besides the FIFO it holds:\n"
                                                            << targets;
  // A group id equal to the pid makes the game the leader of its own group, so a signal to the
  // launcher's group, such as Ctrl+C in a terminal, doesn't reach it.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());

  // Closing the writing end lets the game go on to its exit step. It must come before wait(),
  // which would otherwise block on a game that is still held.
  hold.reset();
  EXPECT_EQ(game->wait(), 7);
  const std::vector<std::string> result = testing::stand_in_result(game_);
  EXPECT_TRUE(testing::result_has(result, "pid " + std::to_string(pid)));
  EXPECT_TRUE(testing::result_has(result, "cwd " + fs::canonical(game_).string()));
  EXPECT_TRUE(
      testing::result_has(result, "env " + pairs[0].first + " =" + hex_text("sealed-config")));
  EXPECT_TRUE(testing::result_has(result, "step 1 ok"));
}

TEST_F(PlainStart, FilesThatCannotRunGiveTheLaunchTexts) {
  struct Case {
    const char* what;
    std::string content;
    fs::perms mode;
    std::vector<std::string> launcher_env;
    std::string text;
  };
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  // Each row fails for another reason: no execute permission, a format the kernel doesn't know, a
  // Wine runner that isn't on the PATH, and one environment string above Linux's limit for a
  // single string (128 KiB with 4 KiB pages).
  const Case cases[] = {
      {"not executable", test::read_file(testing::stand_in_dir(StandIn::kLinux) / "quor.dat"),
       fs::perms::owner_read | fs::perms::owner_write, env,
       "Failed to start the game: Permission denied (os error 13)"},
      {"random bytes", "\x13\x8f\xa7\x42\xee\x91\x07\x3c\xd2\x55\x18\x00\x99", fs::perms::owner_all,
       env, "Failed to start the game: Exec format error (os error 8)"},
      {"a Windows program without its runner",
       "MZ\x90\x00\x03",
       fs::perms::owner_all,
       {"PATH=" + (dir_ / "nowhere").string()},
       "Failed to start the game: wine: No such file or directory (os error 2)"},
      {"one entry of a megabyte",
       test::read_file(testing::stand_in_dir(StandIn::kLinux) / "quor.dat"),
       fs::perms::owner_all,
       {"PATH=/usr/bin:/bin", "BIG=" + std::string(1 << 20, 'x')},
       "Failed to start the game: Argument list too long (os error 7)"},
  };
  for (const Case& c : cases) {
    testing::install_stand_in(StandIn::kLinux, game_, {"exit 0"});
    // Written before inputs() runs the check, so the record matches this content and the start
    // fails because of the file or environment, not as a replaced file.
    test::write_file(game_ / "quor.dat", c.content);
    fs::permissions(game_ / "quor.dat", c.mode);
    StartInputs start = inputs();
    start.launcher_env = c.launcher_env;
    Result<platform::GameProcess> game = start_game_plain(start);
    ASSERT_FALSE(game) << c.what;
    EXPECT_EQ(game.error(), c.text) << c.what;
  }
}

TEST_F(PlainStart, AMegabyteOfEnvironmentInSmallerEntriesReachesTheGame) {
  testing::install_stand_in(StandIn::kLinux, game_, {"exit 4"});
  StartInputs start = inputs();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  // 16 entries of 64 KiB make 1 MiB, the size that fails above as one entry. Here each string is
  // below the limit for one string, and the total fits the usual limit for all of them.
  for (int i = 0; i < 16; ++i)
    env.push_back("FILL" + std::to_string(i) + "=" + std::string(64 * 1024, 'a' + i));
  start.launcher_env = env;
  Result<platform::GameProcess> game = start_game_plain(start);
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->wait(), 4);
}

TEST_F(PlainStart, AGameDirectoryWhoseNameIsNotUtf8) {
  // The byte 0xff can't occur in UTF-8, so a conversion of the path to text on the way would fail
  // or change it. The folder is set before the install and the check, which both use it.
  game_ = dir_ / "Quor-\xff";
  testing::install_stand_in(StandIn::kLinux, game_, {"exit 9"});
  Result<platform::GameProcess> game = start_game_plain(inputs());
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->wait(), 9);
  EXPECT_TRUE(
      testing::result_has(testing::stand_in_result(game_), "cwd " + fs::canonical(game_).string()));
}

TEST_F(PlainStart, AGameRenamedOverAfterTheCheckRunsAsCheckedOrNotAtAll) {
  // Natively the checked file runs, whatever is at its path now.
  testing::install_stand_in(StandIn::kLinux, game_, {"exit 5"});
  // The check takes its hold on the original file here, before the swap.
  StartInputs start = inputs();
  fs::copy_file("/bin/false", dir_ / "other");
  // A rename puts a different file at the path and leaves the held one untouched; writing in place
  // would have changed the held file too. The exit code tells them apart: 5 from the checked game,
  // 1 from /bin/false.
  fs::rename(dir_ / "other", game_ / "quor.dat");
  Result<platform::GameProcess> game = start_game_plain(start);
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->wait(), 5);

  // Through Wine the runner opens the path again: refused.
  test::write_file(game_ / "quor.dat", "MZ checked");
  start = inputs();
  // Both texts are 10 bytes long, so the size alone can't give the swap away.
  test::write_file(dir_ / "other", "MZ swapped");
  fs::rename(dir_ / "other", game_ / "quor.dat");
  start.launcher_env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  // This runner exists and would succeed, so a start that missed the swap would return a game and
  // fail the test.
  start.wine_runner = {"/bin/true"};
  game = start_game_plain(start);
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error(),
            "Integrity: quor.dat does not match the verified version. Run Verify Integrity.");
}

TEST(LaunchErrorMessage, NamesTheGameAndTheFolderToExclude) {
  const std::string antivirus =
      "Windows Security or your antivirus is blocking quor.dat. This is usually a false positive. "
      "Add an exclusion for the whole folder \"{}\" (not just a subfolder, the game keeps files "
      "in more than one place inside it), then press Play again.";
  // Fills the folder into a copy, so the template serves each case again.
  auto antivirus_for = [&](const std::string& folder) {
    std::string text = antivirus;
    return text.replace(text.find("{}"), 2, folder);
  };
  const std::string policy =
      "Windows blocked quor.dat through Smart App Control or an application control policy. To "
      "play, turn off Smart App Control in Windows Security > App & browser control > Smart App "
      "Control, then press Play again.";
  struct Case {
    gamefiles::OsError error;
    fs::path game_dir;
    std::string text;
  };
  // The folder named is the parent of the game directory, with or without a slash at the end. "/"
  // and the bare name "Quor" have no parent to name, so they stand for themselves. The last two
  // rows reach the general text, one with an ordinary code and one with none.
  const Case cases[] = {
      {gamefiles::OsError::from_code(225), "/games/Quor", antivirus_for("/games")},
      {gamefiles::OsError::from_code(226), "/games/Quor/", antivirus_for("/games")},
      {gamefiles::OsError::from_code(225), "/", antivirus_for("/")},
      {gamefiles::OsError::from_code(225), "Quor", antivirus_for("Quor")},
      {gamefiles::OsError::from_code(1260), "/games/Quor", policy},
      {gamefiles::OsError::from_code(4556), "/games/Quor", policy},
      {gamefiles::OsError::from_code(13), "/games/Quor",
       "Failed to start the game: Permission denied (os error 13)"},
      {gamefiles::OsError::without_code("no code"), "/games/Quor",
       "Failed to start the game: no code"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launch_error_message(c.error, c.game_dir), c.text) << c.error.text;
}

}  // namespace
}  // namespace qz::launch
