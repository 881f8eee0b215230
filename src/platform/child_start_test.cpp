/*
 * Starts real child processes through start_child and judges them by the errno that comes back,
 * their exit status and what they leave on disk. The fixture lays out a directory tree, holds a
 * probe program open by descriptor and runs it under the Landlock policy with a list of attempts;
 * the probe's answers go to a file that is read back once the child has ended. Grants come before
 * the probe's start, and a started child is reaped once. The held-child tests use /bin/sh without
 * a policy, so they run even where the fixture skips.
 */
#include "platform/child_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "platform/landlock_sandbox.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// Waits for the child's end through its pidfd and reaps it: its exit status.
int wait_child(StartedChild& child) {
  pollfd item{.fd = child.pidfd.get(), .events = POLLIN, .revents = 0};
  // No timeout: a child that never ends blocks the test here. Once the pidfd is readable, the
  // waitpid below has a status to collect and does not block.
  while (::poll(&item, 1, -1) < 0 && errno == EINTR) {
  }
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137 and cannot pass for
  // the exit status 0 that callers expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A channel's game directory, its vault and map, the player's home and another channel, all
// outside the baseline (the build tree, not the temporary folder), and the probe program as the
// channel's "quor.dat".
class SandboxedChildTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so token_ is never used while null.
  void SetUp() override {
    auto made = sandbox_.create_restricted_token();
    if (!made)
      GTEST_SKIP() << "this kernel offers no Landlock, so no policy can be applied: "
                   << made.error();
    token_ = std::move(*made);
    for (const char* dir : {"Quor/Settings", "Quor/ScreenShot", "Quor/Data", "Vault", "home",
                            "Quor-PTR", "PRIVATE_DATA_DO_NOT_SHARE/db"})
      fs::create_directories(root_ / dir);
    test::write_file(root_ / "Quor/Data/a.pak", "game file");
    test::write_file(root_ / "Quor/Settings/settings.toml", "[game]");
    test::write_file(root_ / "Vault/0123abcd", "blob");
    test::write_file(root_ / "vfs-map-Quor.bin", "map");
    test::write_file(root_ / "home/secret.txt", "the player's own");
    test::write_file(root_ / "Quor-PTR/quor.dat", "another channel");
    test::write_file(root_ / "PRIVATE_DATA_DO_NOT_SHARE/db/store", "sealed");
    fs::copy_file(QZ_BINARY_DIR "/qz_sandbox_probe", game() / "quor.dat");
    // Read-only on purpose: Linux refuses to execute a file that is open for writing (ETXTBSY).
    exe_.reset(::open((game() / "quor.dat").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(exe_.valid());
  }

  fs::path game() const { return root_ / "Quor"; }

  // The last argument separates read-only grants from writable ones. Settings and ScreenShot lie
  // inside the read-only game directory and get a writable grant of their own on top; the home,
  // Quor-PTR and the private store get none, so that the refusals can be tested.
  void grant_all() {
    const std::string& sid = token_->sid();
    ASSERT_TRUE(sandbox_.grant_path(sid, game(), false));
    ASSERT_TRUE(sandbox_.grant_path(sid, game() / "Settings", true));
    ASSERT_TRUE(sandbox_.grant_path(sid, game() / "ScreenShot", true));
    ASSERT_TRUE(sandbox_.grant_path(sid, root_ / "Vault", false));
    ASSERT_TRUE(sandbox_.grant_path(sid, root_ / "vfs-map-Quor.bin", false));
  }

  // Runs the probe in the policy with `attempts`; its lines by "<what> <path>", and its facts.
  std::map<std::string, std::string> probe(const std::vector<std::string>& attempts) {
    Result<UniqueFd> ruleset = token_->restriction();
    EXPECT_TRUE(ruleset) << ruleset.error();
    ChildOptions options;
    // With exec_fd set, argv[0] is only a name. The answers go to results_ because the probe
    // writes them while already restricted, and the game directory would refuse the file.
    options.argv = {"quor.dat", (results_ / "out.txt").string()};
    options.argv.insert(options.argv.end(), attempts.begin(), attempts.end());
    options.env = {"HOME=" + (root_ / "home").string(), "PATH=/usr/bin:/bin"};
    options.cwd = game();
    options.exec_fd = exe_.get();
    options.restriction = ruleset ? ruleset->get() : -1;
    auto child = start_child(options);
    EXPECT_TRUE(child) << os_error_text(child.error());
    if (!child)
      return {};
    // The wait comes before the read below, so the answers file is complete when it is parsed.
    EXPECT_EQ(wait_child(*child), 0);
    std::map<std::string, std::string> lines;
    std::istringstream in(test::read_file(results_ / "out.txt"));
    for (std::string line; std::getline(in, line);) {
      // Facts: "<name> <value>"; attempts: "<what> <path> <errno>".
      const std::string name = line.substr(0, line.find(' '));
      const bool fact = name == "fds" || name == "pgid" || name == "cwd" || name == "nnp";
      // Facts are cut at the first space because their value may hold spaces: "fds 0 1 2" gives
      // "fds" -> "0 1 2". Attempts are cut at the last one, where the errno stands: "read
      // /etc/passwd 0" gives "read /etc/passwd" -> "0". A line without a space is stored with an
      // empty value.
      const size_t cut = fact ? name.size() : line.rfind(' ');
      lines[line.substr(0, cut)] = cut < line.size() ? line.substr(cut + 1) : "";
    }
    return lines;
  }

  // Members are destroyed in reverse order: the descriptor and the token go before the sandbox
  // that made the token, and the directories go last.
  TempDir root_{QZ_BINARY_DIR};
  TempDir results_;  // in the temporary folder, which the baseline opens
  LandlockSandbox sandbox_;
  std::unique_ptr<SandboxToken> token_;
  UniqueFd exe_;
};

TEST_F(SandboxedChildTest, TheGameReachesOnlyItsGrantsAndTheBaseline) {
  grant_all();
  const std::string g = game().string();
  const std::string r = root_.path().string();
  const std::string eacces = std::to_string(EACCES);
  struct Case {
    std::string attempt;
    std::string answer;
  };
  // The rename cases build on earlier ones: moving.txt is written in Settings, moved to
  // ScreenShot, and from there must not get into the game directory. Symlink, fifo and socket are
  // refused even in Settings, where writing files and making directories succeed. Reading the root
  // itself fails because a grant reaches down from its path, never up to the parent.
  const std::vector<Case> cases = {
      {"read:" + g + "/Data/a.pak", "0"},
      {"read:" + g + "/Data", "0"},
      {"read:" + r + "/Vault/0123abcd", "0"},
      {"read:" + r + "/vfs-map-Quor.bin", "0"},
      {"read:/usr/bin/env", "0"},
      {"read:/etc/passwd", "0"},
      {"write:" + g + "/Settings/quor_shim.log", "0"},
      {"mkdir:" + g + "/Settings/sub", "0"},
      {"write:" + g + "/ScreenShot/shot.png", "0"},
      {"write:" + g + "/Settings/moving.txt", "0"},
      {"rename:" + g + "/Settings/moving.txt:" + g + "/ScreenShot/moved.txt", "0"},
      {"rename:" + g + "/ScreenShot/moved.txt:" + g + "/moved.txt", "refused"},
      {"write:" + g + "/new.txt", eacces},
      {"write:" + g + "/Data/a.pak", eacces},
      {"write:" + r + "/Vault/0123abcd", eacces},
      {"write:" + r + "/vfs-map-Quor.bin", eacces},
      {"read:" + r + "/PRIVATE_DATA_DO_NOT_SHARE/db/store", eacces},
      {"write:" + r + "/PRIVATE_DATA_DO_NOT_SHARE/db/x", eacces},
      {"read:" + r + "/home/secret.txt", eacces},
      {"write:" + r + "/home/new.txt", eacces},
      {"read:" + r + "/Quor-PTR/quor.dat", eacces},
      {"read:" + r, eacces},
      {"symlink:" + g + "/Settings/link", eacces},
      {"fifo:" + g + "/Settings/fifo", eacces},
      {"socket:" + g + "/Settings/sock", eacces},
      {"write:" + results_.path().string() + "/in-tmp.txt", "0"},
  };
  std::vector<std::string> attempts;
  for (const Case& c : cases)
    attempts.push_back(c.attempt);
  std::map<std::string, std::string> lines = probe(attempts);
  for (const Case& c : cases) {
    // Rebuilds the key that probe() stored: the first ':' becomes a space and a rename's target is
    // dropped, so "rename:/a/x:/b/y" becomes "rename /a/x". The paths themselves must therefore
    // hold no ':'. An attempt without an answer reads as an empty string and fails its check.
    std::string key = c.attempt;
    key[key.find(':')] = ' ';
    if (const size_t second = key.find(':'); second != std::string::npos)
      key.erase(second);
    // Landlock may refuse a move between directories with either errno, so both count as refused.
    if (c.answer == "refused")
      EXPECT_TRUE(lines[key] == std::to_string(EACCES) || lines[key] == std::to_string(EXDEV))
          << c.attempt << ": " << lines[key];
    else
      EXPECT_EQ(lines[key], c.answer) << c.attempt;
  }
  EXPECT_EQ(lines["nnp"], "1");
  EXPECT_EQ(lines["pgid"], "own");
  EXPECT_EQ(lines["cwd"], g);
  // The disk is checked from this unrestricted process too, so the result does not rest on the
  // probe's word alone.
  EXPECT_TRUE(fs::exists(game() / "ScreenShot/shot.png"));
  EXPECT_FALSE(fs::exists(game() / "new.txt"));
  EXPECT_FALSE(fs::exists(game() / "moved.txt"));
  EXPECT_FALSE(fs::exists(root_ / "home/new.txt"));
}

TEST_F(SandboxedChildTest, OnlyStandardDescriptorsReachTheGameAndTheLinkSocketStaysReachable) {
  grant_all();
  // A descriptor of ours that is inherited on exec, as a store's or a library's may be.
  const UniqueFd store(::open((root_ / "PRIVATE_DATA_DO_NOT_SHARE/db/store").c_str(), O_RDONLY));
  ASSERT_TRUE(store.valid());
  // The link's socket lies outside every grant: connecting is no file-system right.
  const fs::path socket_path = results_ / "link.sock";
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of the zeroed array, which keeps the path terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nobody accepts: a connection that finds room in the backlog already succeeds for the
  // connecting side.
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  std::map<std::string, std::string> lines = probe({"connect:" + socket_path.string()});
  // The store's descriptor is closed by the child before the exec; the executable's and the error
  // pipe's close at the exec itself.
  EXPECT_EQ(lines["fds"], "0 1 2");
  EXPECT_EQ(lines["connect " + socket_path.string()], "0");
}

TEST_F(SandboxedChildTest, AStepThatFailsComesBackAsItsErrno) {
  ChildOptions options;
  options.argv = {"qz-no-such-program-here"};
  // The name holds no '/', so it is looked up in PATH before the fork, and this error comes back
  // without a child being made.
  auto missing = start_child(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);

  // A file that is not a program, run from its descriptor.
  test::write_file(root_ / "random.bin", std::string("\x13\x37\x00\x42 random bytes", 17));
  const UniqueFd random(::open((root_ / "random.bin").c_str(), O_RDONLY | O_CLOEXEC));
  options.argv = {"quor.dat"};
  options.exec_fd = random.get();
  auto not_a_program = start_child(options);
  ASSERT_FALSE(not_a_program);
  EXPECT_EQ(not_a_program.error(), EACCES);  // not executable

  ::fchmod(random.get(), 0755);
  // With the execute bit set the kernel gets as far as the contents and finds no format it can
  // run; no shell is tried in its place.
  not_a_program = start_child(options);
  ASSERT_FALSE(not_a_program);
  EXPECT_EQ(not_a_program.error(), ENOEXEC);

  // A working directory the child cannot enter.
  options.exec_fd = exe_.get();
  options.cwd = root_ / "missing";
  auto no_dir = start_child(options);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), ENOENT);

  // The program itself outside the policy: the exec is refused.
  Result<UniqueFd> ruleset = token_->restriction();
  ASSERT_TRUE(ruleset);
  // Cleared so that the missing directory does not fail first. This test makes no grants, so the
  // ruleset leaves out the build tree, and having opened the program before the restriction does
  // not give the right to execute it.
  options.cwd.clear();
  options.restriction = ruleset->get();
  auto refused = start_child(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EACCES);
}

// A held child runs its program only after the parent's hook: what the hook makes, named with the
// child's id, is there at the program's first look; a hook that refuses ends the child unrun.
TEST(HeldChild, TheProgramRunsOnlyAfterTheHookAndFindsWhatItMade) {
  TempDir dir;
  pid_t held = -1;
  ChildOptions options;
  // The shell takes the directory as $0 and its own id as $$. Exec keeps the process id, so child
  // 4242 looks for "<dir>/4242", and the result of test becomes the exit status.
  options.argv = {"/bin/sh", "-c", "test -e \"$0/$$\"", dir.path().string()};
  // Runs inside start_child on this thread, so capturing locals by reference is sound. The file
  // must exist before the return, since answering true is what releases the child.
  options.on_held = [&](pid_t pid) {
    held = pid;
    test::write_file(dir / std::to_string(pid), "");
    return true;
  };
  auto child = start_child(options);
  ASSERT_TRUE(child) << os_error_text(child.error());
  EXPECT_EQ(child->pid, held);
  EXPECT_EQ(wait_child(*child), 0) << "the program looked before the hook had made its file";
}

TEST(HeldChild, ARefusingHookEndsTheChildBeforeItsProgramRunsAndReapsIt) {
  TempDir dir;
  pid_t held = -1;
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", "touch \"$0/ran\"", dir.path().string()};
  options.on_held = [&](pid_t pid) {
    held = pid;
    // No word is sent: the child reads the end of its hold socket, reports ECANCELED and exits,
    // and start_child reaps it before answering.
    return false;
  };
  auto child = start_child(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), ECANCELED);
  // Guards the next call: an id of -1 would make waitpid ask about any child.
  ASSERT_GT(held, 0);
  // A result of 0 would mean a child still running, and its id one left unreaped until now.
  EXPECT_EQ(::waitpid(held, nullptr, WNOHANG), -1) << "the held child is reaped";
  EXPECT_EQ(errno, ECHILD);
  // The child is gone by now, so the file cannot still appear after this check.
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

}  // namespace
}  // namespace qz::platform
