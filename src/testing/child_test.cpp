#include "testing/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace qz::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Child, TalksThroughBothPipesAndReadsLinesAgainstADeadline) {
  auto child = spawn({"sh", "-c", "echo ready; read line; echo \"got $line\"; sleep 30"});
  ASSERT_TRUE(child);
  EXPECT_EQ(read_line(child->out, 10s), "ready");
  ASSERT_EQ(::write(child->in, "ping\n", 5), 5);
  EXPECT_EQ(read_line(child->out, 10s), "got ping");

  // Nothing more comes: the read gives up at its deadline, long before the child ends.
  const auto asked = Clock::now();
  EXPECT_EQ(read_line(child->out, 300ms), std::nullopt);
  EXPECT_GE(Clock::now() - asked, 300ms);
  EXPECT_LT(Clock::now() - asked, 10s);
  EXPECT_EQ(wait_exit(child->pid, 0ms), std::nullopt);

  ::kill(child->pid, SIGKILL);
  EXPECT_EQ(wait_exit(child->pid, 10s), 128 + SIGKILL);
  ::close(child->in);
  ::close(child->out);
}

TEST(Child, TheEndOfTheOutputEndsALineReadAndTheExitStatusIsKept) {
  auto child = spawn({"sh", "-c", "printf 'no newline'; exit 5"});
  ASSERT_TRUE(child);
  EXPECT_EQ(read_line(child->out, 10s), std::nullopt);
  EXPECT_EQ(wait_exit(child->pid, 10s), 5);
  ::close(child->in);
  ::close(child->out);
  EXPECT_FALSE(spawn({"/nonexistent/program"}));
}

TEST(PeerProcess, EndsItsProgramWhenItGoesAway) {
  pid_t pid = 0;
  {
    PeerProcess peer({"sh", "-c", "echo $$; exec sleep 30"});
    pid = std::stoi(peer.read_line());
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
  EXPECT_THROW(PeerProcess({"/nonexistent/program"}), std::runtime_error);
}

}  // namespace
}  // namespace qz::test
