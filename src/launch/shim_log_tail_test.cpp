/*
 * Runs the tail thread against a real log file in a temporary game directory, with a forked child
 * standing for the game. Each test sets up the shared state as session 1, starts the tail, changes
 * the log or the session while it runs, then kills the child and joins the thread. The join is
 * what makes the final checks exact: the tail makes one more pass after it sees the end, so
 * whatever was written before the kill has been read by then.
 */
#include "launch/shim_log_tail.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace qz::launch {
namespace {

namespace fs = std::filesystem;

// A stand-in game process that lives until it is ended, with a pidfd of it.
class Game {
 public:
  Game() {
    pid_ = ::fork();
    if (pid_ == 0) {
      // pause() returns after a handled signal, so the loop keeps the child from ever running on
      // into the test's code.
      for (;;)
        ::pause();
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  // A second kill after a test's own end() does no harm: the child stays a zombie, and its pid
  // taken, until the waitpid here reaps it.
  ~Game() {
    end();
    ::waitpid(pid_, nullptr, 0);
  }
  // Hands out a duplicate, so the tail can close its descriptor while the one held here stays
  // open.
  UniqueFd pidfd() const { return UniqueFd(::dup(pidfd_)); }
  void end() { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

class ShimLogTailTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.path() / "Settings"); }
  fs::path log_path() const { return dir_.path() / kShimLogRel; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next step of a test. The default mode appends; trunc replaces the content.
  void write(const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream(log_path(), std::ios::binary | mode) << text;
  }
  std::thread start(uint64_t offset, UniqueFd game) {
    // The session is set before the thread exists, so the tail's first pass already finds its own
    // number in the ring.
    state_.log->with([](ShimLog& log) {
      log.session = 1;
      log.running = true;
    });
    return std::thread(shim_log_tail_thread, ShimLogTail{.game_dir = dir_.path(),
                                                         .offset = offset,
                                                         .game = std::move(game),
                                                         .state = state_,
                                                         .session = 1,
                                                         .period = kShimLogTailPeriod});
  }
  std::vector<std::string> messages() const {
    return state_.log->with([](const ShimLog& log) {
      std::vector<std::string> out;
      for (size_t i = 0; i < log.lines.size(); ++i)
        out.emplace_back(log.lines[i].msg);
      return out;
    });
  }
  bool running() const {
    return state_.log->with([](const ShimLog& log) { return log.running; });
  }
  // Waits, in bounded rounds of one tail period each, until the ring holds `count` lines.
  void wait_lines(size_t count) {
    for (int round = 0; round < 100'000 && messages().size() < count; ++round)
      std::this_thread::sleep_for(kShimLogTailPeriod);
  }

  TempDir dir_;
  LogState state_;
};

TEST_F(ShimLogTailTest, FollowsTheLinesAfterTheStartUntilTheGameEnds) {
  write("before the start\n");
  const uint64_t offset = fs::file_size(log_path());
  Game game;
  std::thread tail = start(offset, game.pidfd());
  // The second line is cut between two writes and must come out joined. Its "\r" is dropped, the
  // empty line gives no entry, and "unfinished" has no newline, so it never reaches the ring.
  write("12:00:00.123 [5] INFO a.cpp first\nsec");
  write("ond\r\n\nunfinished");
  game.end();
  tail.join();
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(running());
}

TEST_F(ShimLogTailTest, ATruncatedLogIsReadFromItsStartAndTheRingKept) {
  write("one\ntwo\n");
  Game game;
  std::thread tail = start(0, game.pidfd());
  // Both lines must be read before the truncation, or they would be gone from the file. The offset
  // is then 8, and the new size of 2 is below it, which sends the tail back to 0.
  wait_lines(2);
  write("3\n", std::ios::trunc);
  game.end();
  tail.join();
  EXPECT_EQ(messages(), (std::vector<std::string>{"one", "two", "3"}));
}

TEST_F(ShimLogTailTest, AFifoOrALinkIsNeverReadAndNeverBlocks) {
  std::ofstream(dir_.path() / "elsewhere.log") << "not the log\n";
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    fs::remove(log_path());
    if (fifo)
      ASSERT_EQ(::mkfifo(log_path().c_str(), 0644), 0);
    else
      fs::create_symlink(dir_.path() / "elsewhere.log", log_path());
    // A new child for each round, since the tail of the round before ended with its own.
    Game game;
    std::thread tail = start(0, game.pidfd());
    game.end();
    tail.join();
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(running());
  }
}

TEST_F(ShimLogTailTest, AReplacedSessionIsLeftUntouched) {
  Game game;
  std::thread tail = start(0, game.pidfd());
  // The session changes before the late line is written, so the tail can only meet that line as an
  // outdated one. It leaves without appending it and without clearing running, which now belongs
  // to session 2.
  state_.log->with([](ShimLog& log) {
    log.session = 2;
    log.running = true;
  });
  write("late line\n");
  game.end();
  tail.join();
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace qz::launch
