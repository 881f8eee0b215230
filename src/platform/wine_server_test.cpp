#include "platform/wine_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs Debian's wineserver for `prefix`; its exit status.
int wineserver(const fs::path& prefix, const std::string& option) {
  SpawnOptions options;
  options.argv = {"/usr/bin/timeout", "120", "/usr/bin/wineserver", option};
  options.env = {"PATH=/usr/bin:/bin", "WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"};
  if (const char* tmpdir = ::getenv("TMPDIR"))
    options.env->push_back(std::string("TMPDIR=") + tmpdir);
  options.quiet = true;
  Result<int> status = run_process(options);
  return status ? *status : -1;
}

TEST(WineServer, ARunningServerIsSeenUntilItEnds) {
  if (!fs::exists("/usr/bin/wineserver"))
    GTEST_SKIP() << "Wine is not installed (scripts/install-deps.sh installs Debian's wine)";
  TempDir dir;
  const fs::path prefix = dir / "prefix";
  EXPECT_FALSE(wine_server_running(prefix));  // no prefix yet
  fs::create_directories(prefix);
  EXPECT_FALSE(wine_server_running(prefix));
  EXPECT_TRUE(wait_for_wine_server_end(prefix, milliseconds(0)));

  // A persistent server: it stays until it is told to end.
  ASSERT_EQ(wineserver(prefix, "-p"), 0);
  EXPECT_TRUE(wine_server_running(prefix));
  EXPECT_FALSE(wait_for_wine_server_end(prefix, milliseconds(200)));
  // Another prefix's server is not this one's.
  fs::create_directories(dir / "other");
  EXPECT_FALSE(wine_server_running(dir / "other"));

  ASSERT_EQ(wineserver(prefix, "-k"), 0);
  // Bounded only so that a broken server fails the test instead of hanging it.
  EXPECT_TRUE(wait_for_wine_server_end(prefix, milliseconds(120'000)));
  EXPECT_FALSE(wine_server_running(prefix));
}

}  // namespace
}  // namespace qz::platform
