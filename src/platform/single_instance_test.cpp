#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "platform/testing/test_support.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

using testing::Inbox;
using testing::probe_path;

constexpr const char* kId = "com.quor.probe";

// A runtime directory of its own and a primary serving in it, as the running launcher would.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto claim = claim_single_instance({.identifier = kId, .dir = dir_.path()}, self_);
    ASSERT_TRUE(claim) << claim.error();
    ASSERT_NE(*claim, nullptr);
    primary_ = std::move(*claim);
    primary_->serve();
    primary_->set_handler([this](SecondStart s) { inbox_.put(std::move(s)); });
  }

  // Runs the probe (a real process) with `args` against this directory; gives its exit status.
  int run_probe(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), probe_path());
    env.push_back("XDG_RUNTIME_DIR=" + dir_.path().string());
    Result<int> status = run_process({.argv = args, .env = test::environment_with(env)});
    EXPECT_TRUE(status) << status.error();
    return status.value_or(-1);
  }

  std::string socket() const { return (dir_ / (std::string(kId) + ".sock")).string(); }

  // Connects to the primary in-process, as a same-user peer that may misbehave. While the
  // socket's backlog is full, tries again, for a bounded number of rounds; -1 then.
  int connect_raw() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
    for (int round = 0; round < 20'000; ++round) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        ::fcntl(fd, F_SETFL, 0);
        return fd;
      }
      int err = errno;
      ::close(fd);
      EXPECT_EQ(err, EAGAIN) << std::strerror(err);
      if (err != EAGAIN)
        return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  TempDir dir_;
  SecondStart self_{.args = {"/opt/quor/quor-launcher"}, .cwd = "/"};
  std::unique_ptr<PrimaryInstance> primary_;
  Inbox<SecondStart> inbox_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverItsCommandLineAndDirectoryAndExitsZero) {
  const std::vector<std::string> args = {"daziruda://callback?code=1", "two words", "", "--flag"};
  ASSERT_EQ(run_probe(args), 0);
  std::vector<SecondStart> got = inbox_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  std::vector<std::string> want = args;
  want.insert(want.begin(), probe_path());
  EXPECT_EQ(got[0].args, want);
  EXPECT_EQ(got[0].cwd, std::filesystem::current_path().string());
}

TEST_F(SingleInstanceTest, InvalidUtf8ArgumentsArriveWithReplacementCharacters) {
  ASSERT_EQ(run_probe({"daziruda://x\xFF", "ok"}), 0);
  std::vector<SecondStart> got = inbox_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].args.size(), 3u);
  EXPECT_EQ(got[0].args[1], "daziruda://x\xEF\xBF\xBD");
  EXPECT_EQ(got[0].args[2], "ok");
}

TEST_F(SingleInstanceTest, ManySecondStartsAtOnceAreAllTaken) {
  constexpr int kStarts = 8;
  std::vector<std::thread> starts;
  std::vector<int> status(kStarts, -1);
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] { status[i] = run_probe({std::to_string(i)}); });
  for (std::thread& t : starts)
    t.join();
  for (int s : status)
    EXPECT_EQ(s, 0);
  EXPECT_EQ(inbox_.wait_for(kStarts).size(), size_t{kStarts});
}

TEST_F(SingleInstanceTest, ASecondClaimInTheSameProcessHandsOverToo) {
  auto claim = claim_single_instance({.identifier = kId, .dir = dir_.path()},
                                     {.args = {"x", "daziruda://y"}, .cwd = "/tmp"});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(*claim, nullptr);
  std::vector<SecondStart> got = inbox_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (SecondStart{.args = {"x", "daziruda://y"}, .cwd = "/tmp"}));
}

TEST_F(SingleInstanceTest, BadPeersAreDroppedAndThePrimaryKeepsServing) {
  auto send = [](int fd, std::string_view bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  };
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string oversized = "QZSI" + le32(kMaxInstanceBody + 1);
  const std::string wrong_magic = "HTTP" + le32(8) + le32(0) + le32(0);
  const std::string bad_body = "QZSI" + le32(8) + le32(5) + le32(0);  // claims 5 arguments
  const std::string cut_short = "QZSI" + le32(100) + "abc";
  for (const std::string& bytes : {oversized, wrong_magic, bad_body, cut_short}) {
    int fd = connect_raw();
    send(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    char answer;
    EXPECT_LE(::recv(fd, &answer, 1, 0), 0) << "no answer, the connection just ends";
    ::close(fd);
  }
  // A peer that connects and says nothing is given up on after a while.
  int silent = connect_raw();
  ASSERT_EQ(run_probe({"after"}), 0);
  ::close(silent);
  std::vector<SecondStart> got = inbox_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "after");
}

int open_descriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

// Half of a well-formed message: what a stalled peer sends before it stops.
std::string half_a_message() {
  return encode_second_start({.args = {"daziruda://stalled"}, .cwd = "/"}).value().substr(0, 12);
}

// Whether the other end has closed `fd`: waits for that (or anything else) to happen first.
// The wait's bound only keeps a broken primary from hanging the test.
bool closed_by_primary(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 120'000) != 1)
    return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Whether the other end still holds `fd` open, having sent nothing.
bool held_by_primary(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST_F(SingleInstanceTest, StalledPeersHoldUpNoSecondStart) {
  // A primary that never gives up on a peer for its time, so that only the cap lets one go.
  primary_.reset();
  const int before = open_descriptors();
  auto claim = claim_single_instance(
      {.identifier = kId, .dir = dir_.path(), .receive_timeout = std::chrono::hours(1)}, self_);
  ASSERT_TRUE(claim && *claim);
  primary_ = std::move(*claim);
  primary_->serve();
  primary_->set_handler([this](SecondStart s) { inbox_.put(std::move(s)); });

  // 300 peers, more than the primary serves side by side, each send half a message and stall.
  const std::string half = half_a_message();
  std::vector<int> flood;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0) << "peer " << i << " was not let in";
    flood.push_back(fd);
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
  }
  // The 44 that came first made room for the last 44, the first of them at once.
  EXPECT_TRUE(closed_by_primary(flood[43]));

  // With 256 stalled peers held, a real second start is served.
  ASSERT_EQ(run_probe({"daziruda://x"}), 0);
  std::vector<SecondStart> got = inbox_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "daziruda://x");

  // The first 44 are let go; peer 44 too when the second start had to wait for its place (it
  // had not sent its message yet when the primary took it in); the others are still held.
  for (int i = 0; i < 300; ++i) {
    if (i < 44) {
      EXPECT_TRUE(closed_by_primary(flood[i])) << "peer " << i;
    } else if (i > 44) {
      EXPECT_TRUE(held_by_primary(flood[i])) << "peer " << i;
    }
  }
  // The primary keeps nothing of them once it ends.
  for (int fd : flood)
    ::close(fd);
  primary_.reset();
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SingleInstanceTest, AStalledPeerIsLetGoWhenItsTimeIsOut) {
  const int before = open_descriptors();
  const std::string half = half_a_message();
  std::vector<int> stalled;
  for (int i = 0; i < 3; ++i) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
  }
  // The primary gives up on each without an answer, and keeps nothing of them.
  for (int fd : stalled)
    EXPECT_TRUE(closed_by_primary(fd));
  ASSERT_EQ(run_probe({"after"}), 0);
  EXPECT_EQ(inbox_.wait_for(1).size(), 1u);
  for (int fd : stalled)
    ::close(fd);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SingleInstanceTest, ThePeerOfAnotherUserIsRefused) {
  auto as_nobody = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               probe_path(), "--raw", socket()});
    Result<int> status = run_process({.argv = args, .env = std::nullopt});
    EXPECT_TRUE(status) << status.error();
    return status.value_or(-1);
  };
  if (::geteuid() != 0)
    GTEST_SKIP() << "switching to another user needs root";
  // As made, the socket (0600 in a 0700 directory) is out of another user's reach.
  EXPECT_EQ(as_nobody({"daziruda://from-nobody"}), 1);
  // Opened up by mistake, the socket is reached, but the primary checks the peer and says
  // nothing back.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
  EXPECT_EQ(as_nobody({"daziruda://from-nobody"}), 4);
  // The same message from this user is taken.
  ASSERT_EQ(run_probe({"--raw", socket(), "daziruda://from-us"}), 0);
  std::vector<SecondStart> got = inbox_.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"daziruda://from-us"});
}

TEST_F(SingleInstanceTest, AfterThePrimaryEndsTheNextStartBecomesPrimary) {
  primary_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket()));
  EXPECT_EQ(run_probe({}), 3);
}

TEST(SingleInstance, ASocketLeftByAKilledPrimaryIsReplaced) {
  TempDir dir;
  auto env = test::environment_with({"XDG_RUNTIME_DIR=" + dir.path().string()});
  Result<int> died = run_process({.argv = {probe_path(), "--claim-and-die"}, .env = env});
  ASSERT_TRUE(died) << died.error();
  ASSERT_EQ(*died, 128 + SIGKILL);
  const std::filesystem::path sock = dir / (std::string(kId) + ".sock");
  ASSERT_TRUE(std::filesystem::is_socket(sock));

  auto claim = claim_single_instance({.identifier = kId, .dir = dir.path()}, {});
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_NE(*claim, nullptr);
  Inbox<SecondStart> inbox;
  (*claim)->serve();
  (*claim)->set_handler([&](SecondStart s) { inbox.put(std::move(s)); });
  Result<int> second = run_process({.argv = {probe_path(), "hello"}, .env = env});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

// A launcher still loading its toolkit has no handler yet: second starts are answered all the
// same, and their command lines reach the handler, in order, once it is set.
TEST(SingleInstance, SecondStartsBeforeTheHandlerAreAnsweredAndKeptInOrder) {
  TempDir dir;
  auto claim = claim_single_instance({.identifier = kId, .dir = dir.path()}, {});
  ASSERT_TRUE(claim && *claim) << (claim ? "" : claim.error());
  (*claim)->serve();
  auto env = test::environment_with({"XDG_RUNTIME_DIR=" + dir.path().string()});
  auto second_start = [&](const char* arg) {
    Result<int> status = run_process({.argv = {probe_path(), arg}, .env = env});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0) << arg;
  };
  second_start("daziruda://1");
  second_start("daziruda://2");

  Inbox<SecondStart> inbox;
  (*claim)->set_handler([&](SecondStart s) { inbox.put(std::move(s)); });
  second_start("daziruda://3");
  std::vector<SecondStart> got = inbox.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].args.back(), "daziruda://" + std::to_string(i + 1));
}

TEST(SingleInstance, AFileThatIsNotASocketInTheSocketsPlaceIsAClearError) {
  TempDir dir;
  const std::filesystem::path sock = dir / (std::string(kId) + ".sock");
  std::ofstream(sock) << "not a socket";
  auto claim = claim_single_instance({.identifier = kId, .dir = dir.path()}, {});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(),
            "cannot listen at " + sock.string() + ": something other than a socket is in the way");
  EXPECT_TRUE(std::filesystem::is_regular_file(sock)) << "the file is left alone";
}

TEST(SingleInstance, ADirectoryOthersMayWriteToIsRefused) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  auto claim = claim_single_instance({.identifier = kId, .dir = dir.path()}, {});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "unsafe runtime directory " + dir.path().string() + ": mode 777");
}

TEST(SingleInstance, TooLongACommandLineIsNotSent) {
  TempDir dir;
  auto primary = claim_single_instance({.identifier = kId, .dir = dir.path()}, {});
  ASSERT_TRUE(primary && *primary);
  SecondStart big{.args = {std::string(kMaxInstanceBody, 'a')}, .cwd = "/"};
  auto claim = claim_single_instance({.identifier = kId, .dir = dir.path()}, big);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(),
            "the command line is too long to hand over (262157 bytes, at most 262144)");
}

}  // namespace
}  // namespace qz::platform
