#include "platform/life_line_child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>

namespace qz::platform {
namespace {

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void wait_readable(int fd) {
  pollfd item{.fd = fd, .events = POLLIN, .revents = 0};
  while (::poll(&item, 1, -1) != 1) {
  }
}

TEST(LifeLineChild, AChildReadingItsLifeLineEndsWhenItHangsUp) {
  Result<LifeLineChild> child = LifeLineChild::spawn({.argv = {"/bin/cat"}, .quiet = true});
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  EXPECT_FALSE(child->ended());
  child->hang_up();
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

}  // namespace
}  // namespace qz::platform
