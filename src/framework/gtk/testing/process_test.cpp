// Whole processes of the WebKitGTK application, watched from outside: the exit status when the
// last window closes, staying alive while held, local storage kept across a restart, and the
// end asked for by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "framework/gtk/testing/gui_test_support.h"
#include "testing/child.h"
#include "testing/command.h"

namespace qz::framework::gtk::testing {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::end_child;
using test::eventually;
using test::read_line;
using test::run_program;
using test::spawn;
using test::wait_exit;

// The bounds of the waits below only end a wait for a fixture that never answers: a sanitizer
// build of WebKit starting or ending on a busy machine may take minutes.
class ProcessTest : public WebviewTest {
 protected:
  std::optional<Child> fixture(const std::string& mode) {
    auto child = spawn({QZ_FRAMEWORK_FIXTURE, mode, dir_.string()});
    EXPECT_TRUE(child);
    return child;
  }
};

TEST_F(ProcessTest, ClosingTheLastWindowEndsTheProcessWithStatusZero) {
  auto child = fixture("close-last");
  ASSERT_TRUE(child);
  auto status = wait_exit(child->pid, 180s);
  if (status == 77)
    GTEST_SKIP() << "no display";
  EXPECT_EQ(status, 0);
  end_child(*child);
}

TEST_F(ProcessTest, AHeldApplicationOutlivesItsLastWindowUntilReleased) {
  auto child = fixture("hold");
  ASSERT_TRUE(child);
  auto line = read_line(child->out, 180s);
  if (!line && wait_exit(child->pid, 1s) == 77)
    GTEST_SKIP() << "no display";
  ASSERT_EQ(line, "closed");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(wait_exit(child->pid, 0ms), std::nullopt) << "ended while held";
  ASSERT_EQ(write(child->in, "release\n", 8), 8);
  EXPECT_EQ(wait_exit(child->pid, 120s), 0);
  end_child(*child);
}

TEST_F(ProcessTest, LocalStorageWrittenBeforeARestartIsReadAfterIt) {
  auto child = fixture("restart");
  ASSERT_TRUE(child);
  auto line = read_line(child->out, 180s);
  if (!line && wait_exit(child->pid, 1s) == 77)
    GTEST_SKIP() << "no display";
  EXPECT_EQ(line, "kept=\"across a restart\"");
  EXPECT_EQ(wait_exit(child->pid, 120s), 0);
  end_child(*child);
}

// Whether a process is gone (or only waits to be reaped).
bool gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  std::getline(stat, text);
  size_t state = text.rfind(')');
  return !stat || state == std::string::npos || text.substr(state + 2, 1) == "Z";
}

TEST_F(ProcessTest, TerminationSignalsEndTheApplicationInOrder) {
  struct Case {
    const char* mode;
    int signal;
  };
  const Case cases[] = {{"idle", SIGTERM}, {"busy", SIGTERM}, {"idle", SIGINT}, {"idle", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.signal));
    auto child = fixture(c.mode);
    ASSERT_TRUE(child);
    auto line = read_line(child->out, 180s);
    if (!line && wait_exit(child->pid, 1s) == 77)
      GTEST_SKIP() << "no display";
    ASSERT_EQ(line, "ready");
    std::istringstream helpers(run_program({"pgrep", "-P", std::to_string(child->pid)}).out);
    std::vector<std::string> webkit(std::istream_iterator<std::string>(helpers), {});
    EXPECT_FALSE(webkit.empty()) << "WebKit's processes run beside the application";
    ASSERT_EQ(kill(child->pid, c.signal), 0);
    EXPECT_EQ(wait_exit(child->pid, 120s), 0);
    for (const std::string& pid : webkit)
      EXPECT_TRUE(eventually([&] { return gone(pid); })) << "WebKit process " << pid << " is left";
    end_child(*child);
  }
}

}  // namespace
}  // namespace qz::framework::gtk::testing
