/*
 * Starts real programs, mostly short sh scripts, and learns what the child saw from its exit
 * status. A script turns a condition into status 0 or 1, and the expectation on run_process reads
 * that number back. Tests that change this process's own state, such as its signals or an open
 * descriptor, do so before the spawn and undo it before they check the result.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace qz::platform {
namespace {

Result<int> sh(const std::string& script, std::optional<std::vector<std::string>> env = {}) {
  return run_process({.argv = {"sh", "-c", script}, .env = std::move(env)});
}

TEST(Process, RunGivesTheExitStatusOrTheSignal) {
  EXPECT_EQ(sh("exit 0").value(), 0);
  EXPECT_EQ(sh("exit 7").value(), 7);
  // The shell signals itself, so with SIGTERM as 15 the result is 128 + 15 = 143.
  EXPECT_EQ(sh("kill -TERM $$").value(), 128 + SIGTERM);
}

TEST(Process, ArgumentsArriveAsTheyAreWithNoShellInBetween) {
  const std::string tricky = "a b; echo $HOME `id` \"q\" 'r' > /dev/null";
  // After the script, sh takes the next argument as $0, so the two copies arrive as $1 and $2.
  // Splitting at a blank or expanding $HOME in between would change $# or make the strings differ
  // from the script's expectations.
  EXPECT_EQ(run_process(
                {.argv = {"sh", "-c", "[ \"$1\" = \"$2\" ] && [ $# -eq 2 ]", "sh", tricky, tricky},
                 .env = std::nullopt})
                .value(),
            0);
}

TEST(Process, AGivenEnvironmentIsTheWholeEnvironment) {
  // An empty HOME shows that the given entries replace the launcher's instead of being added to
  // them.
  EXPECT_EQ(sh("[ \"$QZ_ONLY\" = yes ] && [ -z \"$HOME\" ]",
               std::vector<std::string>{"QZ_ONLY=yes", "PATH=/usr/bin:/bin"})
                .value(),
            0);
}

TEST(Process, TheChildGetsDefaultSignalsWhateverTheCallerHas) {
  // Ignored and blocked signals would otherwise pass on through exec.
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  // exit 0 is reached only when the signal does not end the shell, so an inherited ignore or block
  // would show as 0 instead of 128 + the signal number.
  Result<int> piped = sh("kill -PIPE $$; exit 0");
  Result<int> usr = sh("kill -USR1 $$; exit 0");

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(piped.value(), 128 + SIGPIPE);
  EXPECT_EQ(usr.value(), 128 + SIGUSR1);
}

TEST(Process, TheChildGetsNoDescriptorOfOursBeyondTheStandardThree) {
  int fd = ::open("/dev/null", O_RDONLY);  // inheritable, as some libraries leave theirs
  // The descriptor must not be one of the three that the child keeps.
  ASSERT_GT(fd, 2);
  Result<int> seen = sh("[ -e /proc/self/fd/" + std::to_string(fd) + " ]");
  ::close(fd);
  EXPECT_EQ(seen.value(), 1);
  // The same check on descriptor 2 succeeds, so the 1 above means a closed descriptor and not an
  // unreadable /proc.
  EXPECT_EQ(sh("[ -e /proc/self/fd/2 ]").value(), 0);
}

TEST(Process, AProgramThatIsNotThereIsTheSystemsError) {
  Result<pid_t> r = spawn_process({.argv = {"qz-no-such-program"}, .env = std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  Result<void> d = spawn_detached({.argv = {"/nonexistent/program"}, .env = std::nullopt});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(spawn_process({.argv = {}, .env = std::nullopt}).error(),
            "Invalid argument (os error 22)");
}

TEST(Process, ALimitedRunEndsInTimeOrIsKilledAtItsLimit) {
  using std::chrono::milliseconds;
  EXPECT_EQ(
      run_process_for({.argv = {"sh", "-c", "exit 3"}, .env = std::nullopt}, milliseconds(5000))
          .value(),
      3);
  const auto start = std::chrono::steady_clock::now();
  // The lower bound below shows that the limit was waited out, and the upper one, far under 30
  // seconds, that the sleep was cut short.
  EXPECT_EQ(
      run_process_for({.argv = {"sleep", "30"}, .env = std::nullopt}, milliseconds(200)).value(),
      128 + SIGKILL);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(10));
  // Another child ending meanwhile is not taken for this one, and is left to its own waiter.
  Result<pid_t> other = spawn_process({.argv = {"true"}, .env = std::nullopt});
  ASSERT_TRUE(other);
  // The other child has time to end during the 0.3 second sleep, so its status is normally pending
  // while this run waits for its own.
  EXPECT_EQ(run_process_for({.argv = {"sh", "-c", "sleep 0.3; exit 4"}, .env = std::nullopt},
                            milliseconds(5000))
                .value(),
            4);
  int status = -1;
  // waitpid gives the process id only while the status is still uncollected; had the run above
  // taken it, this would be -1.
  EXPECT_EQ(::waitpid(*other, &status, 0), *other);
  EXPECT_EQ(
      run_process_for({.argv = {"qz-no-such-program"}, .env = std::nullopt}, milliseconds(1000))
          .error(),
      "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qz::platform
