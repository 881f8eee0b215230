/*
 * Runs real programs as children on a life line and checks how each one ends: by itself after
 * hang_up, by force in stop or when its object goes, or with no start at all. Tests that hang up
 * wait on the pidfd before they ask ended(), so none depends on how fast the child reacts.
 */
#include "platform/life_line_child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/landlock_sandbox.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only looks the process up. A zombie is still found, so ESRCH
  // shows that the child was reaped, not just that it died.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void wait_readable(int fd) {
  pollfd item{.fd = fd, .events = POLLIN, .revents = 0};
  // A signal makes poll return -1, so the wait starts again; there is no timeout.
  while (::poll(&item, 1, -1) != 1) {
  }
}

TEST(LifeLineChild, AChildReadingItsLifeLineEndsWhenItHangsUp) {
  Result<LifeLineChild> child = LifeLineChild::spawn({.argv = {"/bin/cat"}, .quiet = true});
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  EXPECT_FALSE(child->ended());
  child->hang_up();
  // A pidfd turns readable when its process ends. Without this wait ended() could be asked before
  // cat has read its end of file.
  wait_readable(child->pidfd());
  EXPECT_TRUE(child->ended());
  EXPECT_TRUE(gone(pid)) << "reaped";
}

TEST(LifeLineChild, AChildThatIgnoresItIsKilledAfterItsGraceAndReaped) {
  pid_t pid = -1;
  {
    Result<LifeLineChild> child =
        LifeLineChild::spawn({.argv = {"/bin/sleep", "1000"}, .quiet = true});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    // sleep does not read its input, so the hang-up alone leaves it running and the 10 ms grace
    // runs out.
    child->stop(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(pid));
  }
  {
    Result<LifeLineChild> child =
        LifeLineChild::spawn({.argv = {"/bin/sleep", "1000"}, .quiet = true});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
  }
  EXPECT_TRUE(gone(pid)) << "its going stops it";
}

TEST(LifeLineChild, AProgramThatIsNotThereFailsTheStart) {
  Result<LifeLineChild> child = LifeLineChild::spawn({.argv = {"/nonexistent/relay"}});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(LifeLineChild, AChildInASandboxKeepsItsLifeLineAndItsPolicy) {
  LandlockSandbox sandbox;
  auto token = sandbox.create_restricted_token();
  if (!token)
    GTEST_SKIP() << "this kernel offers no Landlock: " << token.error();
  Result<UniqueFd> ruleset = (*token)->restriction();
  ASSERT_TRUE(ruleset) << ruleset.error();
  // Under the bare baseline the shell runs, reads its life line, and cannot read the user's
  // files; it tells which through its exit status.
  TempDir dir(QZ_BINARY_DIR);
  test::write_file(dir / "secret.txt", "the player's own");
  // Exit status 3 means the secret could be read. Otherwise the shell blocks in read until the
  // hang-up and then exits with 0, whatever read returned.
  const std::string script =
      "cat " + (dir / "secret.txt").string() + " >/dev/null 2>&1 && exit 3; read line; exit 0";
  Result<LifeLineChild> child = LifeLineChild::spawn(
      {.argv = {"/bin/sh", "-c", script}, .env = std::vector<std::string>{"PATH=/usr/bin:/bin"}},
      ruleset->get());
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->ended());
  child->hang_up();
  wait_readable(child->pidfd());
  siginfo_t info{};
  // WNOWAIT looks at the exit status but leaves the child waitable, so ended() below can still
  // reap it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_EQ(info.si_status, 0);
  EXPECT_TRUE(child->ended());
}

}  // namespace
}  // namespace qz::platform
