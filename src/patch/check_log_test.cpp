#include "patch/check_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class CheckLogTest : public ::testing::Test {
 protected:
  std::unique_ptr<CheckLog> make_log(const fs::path& dir) {
    return std::make_unique<CheckLog>(
        dir, [this] { return now_; }, [this] { return wall_; });
  }

  TempDir temp_;
  Instant now_ = Instant(1000s);
  WallTime wall_ = WallTime(1700000000s) + 999ms;
};

TEST_F(CheckLogTest, WritesTheLinesBetweenTheTimeOfWritingAndTheTotal) {
  {
    std::unique_ptr<CheckLog> log = make_log(temp_.path());
    log->count(CheckLine::kSandboxGrants, int32_t{4});
    now_ += 250ms;
    log->mark(CheckLine::kSandboxReady);
    now_ += 12500ms;
    log->mark(CheckLine::kManifest);  // two decimals, not two significant digits
    log->count(CheckLine::kFiles, uint64_t{3});
    now_ += 750ms;
    log->count(CheckLine::kThreads, 8);
    log->mark(CheckLine::kVerified);  // counts from the previous mark, not from the counts
    log->probe_line("2/0");
    now_ += 1234ms;
    log->mark(CheckLine::kCleaned);
    log->mark(CheckLine::kDownloaded);  // marks in quick succession
    now_ += 766ms;
  }  // written as the log goes, here 15.50 s after it started
  EXPECT_EQ(read_file(temp_ / "check_log.txt"),
            "@1700000000\np 4\ng 0.25\nm 12.50\nn 3\nw 8\nv 0.75\nq 2/0\nc 1.23\nd 0.00\n"
            "t 15.50\n");
  EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{"check_log.txt"});
}

TEST_F(CheckLogTest, ClocksBeforeTheirReferenceCountZero) {
  wall_ = WallTime(-5s);  // before 1970
  {
    std::unique_ptr<CheckLog> log = make_log(temp_.path());
    now_ -= 3s;  // a monotonic clock behind where the log started
    log->mark(CheckLine::kSandboxReady);
  }
  EXPECT_EQ(read_file(temp_ / "check_log.txt"), "@0\ng 0.00\nt 0.00\n");
}

TEST_F(CheckLogTest, ALaterRunReplacesTheWholeFile) {
  {
    std::unique_ptr<CheckLog> log = make_log(temp_.path());
    for (CheckLine line : {CheckLine::kSandboxReady, CheckLine::kManifest, CheckLine::kModsApplied,
                           CheckLine::kVerified, CheckLine::kCleaned, CheckLine::kDownloaded,
                           CheckLine::kInstalled, CheckLine::kSettled})
      log->mark(line);
  }
  wall_ += 60s;
  { std::unique_ptr<CheckLog> failed_early = make_log(temp_.path()); }
  EXPECT_EQ(read_file(temp_ / "check_log.txt"), "@1700000060\nt 0.00\n");
}

TEST_F(CheckLogTest, AFailedWriteChangesNothing) {
  std::ofstream(temp_ / "file") << "not a directory";
  for (const fs::path& dir : {temp_ / "file", temp_ / "missing"}) {
    std::unique_ptr<CheckLog> log = make_log(dir);
    log->mark(CheckLine::kSandboxReady);
    log.reset();
  }
  EXPECT_EQ(read_file(temp_ / "file"), "not a directory");
  EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{"file"});
}

TEST_F(CheckLogTest, AnEmptyDirectoryMeansTheBareName) {
  const fs::path before = fs::current_path();
  fs::current_path(temp_.path());
  { make_log(""); }
  fs::current_path(before);
  EXPECT_EQ(read_file(temp_ / "check_log.txt"), "@1700000000\nt 0.00\n");
}

}  // namespace
}  // namespace qz::patch
