/*
 * Checks the conversion to Windows file times by arithmetic alone, then the facts read from real
 * directory entries. The entry tests work through a root opened on a fresh temporary directory
 * that already holds a 12-byte file. They change the file from outside, by linking, copying or
 * touching it, and look at which facts follow.
 */
#include "gamefiles/file_facts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "gamefiles/root_dir.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;

// The upper limit splits as 1844674407370 s and 9551615 ticks. With 955161599 ns the sum is
// exactly the largest value, without clamping; one nanosecond more gives 9551616 ticks, and the
// addition overflows. One second more already overflows in the multiplication. For -1 s and 500 ns
// the result is 11644473599 s in ticks plus 5, since the nanoseconds count forward from the second
// even before 1970.
TEST(WindowsFileTime, CountsHundredNanosecondStepsSince1601) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    int64_t secs;
    uint32_t nanos;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 0, kUnixEpochFileTime},
      {1, 0, kUnixEpochFileTime + 10'000'000},
      {0, 99, kUnixEpochFileTime},  // rounds down to 100 ns
      {0, 100, kUnixEpochFileTime + 1},
      {0, 999'999'999, kUnixEpochFileTime + 9'999'999},
      {1'700'000'000, 123'456'789, 133'444'736'001'234'567},
      {-1, 500, kUnixEpochFileTime - 10'000'000 + 5},  // before 1970
      {-11'644'473'600, 0, 0},                         // 1601-01-01
      {-11'644'473'600, 250, 2},
      {-11'644'473'601, 999'999'999, 0},  // before 1601
      {std::numeric_limits<int64_t>::min(), 0, 0},
      // The last time that fits, and the next ones.
      {1'844'674'407'370 - 11'644'473'600, 0, 18'446'744'073'700'000'000u},
      {1'844'674'407'370 - 11'644'473'600, 955'161'599, kMax},
      {1'844'674'407'370 - 11'644'473'600, 955'161'600, kMax},
      {1'844'674'407'371 - 11'644'473'600, 0, kMax},
      {std::numeric_limits<int64_t>::max(), 999'999'999, kMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_file_time(c.secs, c.nanos), c.expected) << c.secs << "." << c.nanos;
}

class FileFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(temp_ / "blob", std::ios::binary) << "twelve bytes";
    root_.emplace(RootDir::open(temp_.path()).value());
  }

  // Reports a failure without stopping, as a fatal assertion cannot be used in a function that
  // returns a value. The empty facts it then returns let the test run on.
  FileFacts facts(std::string_view rel) {
    OsResult<FileFacts> f = root_->stat(rel);
    if (!f)
      ADD_FAILURE() << rel << ": " << f.error().text;
    return f.value_or(FileFacts{});
  }

  TempDir temp_;
  std::optional<RootDir> root_;
};

TEST_F(FileFactsTest, IdentityFollowsTheFileNotTheName) {
  // A hard link is a second name for one inode, so the identity stays and the link count becomes
  // 2; the copy has equal bytes but an inode of its own.
  ASSERT_TRUE(root_->link("blob", "hard_link"));
  fs::copy_file(temp_ / "blob", temp_ / "copy");
  const FileId id = file_id_of(*root_, "blob").value();
  EXPECT_TRUE(std::holds_alternative<FileId::Inode>(id.value));
  EXPECT_EQ(file_id_of(*root_, "hard_link").value(), id);
  EXPECT_NE(file_id_of(*root_, "copy").value(), id);
  EXPECT_EQ(facts("blob").link_count, 2u);

  // A copy on another file system has another device, even where the inode number repeats.
  struct RemovedAtEnd {
    fs::path path;
    // Runs on an early return from a failed ASSERT as well, so nothing stays behind in /dev/shm.
    ~RemovedAtEnd() { fs::remove_all(path); }
  } shm_dir{fs::path("/dev/shm") / temp_.path().filename()};
  ASSERT_TRUE(fs::create_directory(shm_dir.path));
  fs::copy_file(temp_ / "blob", shm_dir.path / "blob");
  const FileId shm_id = file_id_of(RootDir::open(shm_dir.path).value(), "blob").value();
  EXPECT_NE(shm_id, id);
  // The device is compared by itself because the inequality above could also come from different
  // inode numbers.
  EXPECT_NE(std::get<FileId::Inode>(shm_id.value).device, std::get<FileId::Inode>(id.value).device);
}

TEST_F(FileFactsTest, VariantsAreNeverEqualToEachOther) {
  // The numbers are the same in all three, so only the variant can tell them apart.
  const FileId inode{FileId::Inode{1, 2}};
  const FileId low{FileId::LowRes{1, 2}};
  const FileId high{FileId::HighRes{1, 2}};
  EXPECT_NE(inode, low);
  EXPECT_NE(low, high);
  EXPECT_NE(inode, high);
  EXPECT_EQ(high, (FileId{FileId::HighRes{1, 2}}));
  // These two differ in the lowest bit and share the upper 64, so comparing the upper half alone
  // would call them equal.
  const unsigned __int128 big = static_cast<unsigned __int128>(1) << 100;
  EXPECT_NE((FileId{FileId::HighRes{1, big}}), (FileId{FileId::HighRes{1, big + 1}}));
}

TEST_F(FileFactsTest, TouchSetsTheLastWriteTime) {
  const FileFacts before = facts("blob");
  EXPECT_EQ(before.kind, FileKind::kRegular);
  EXPECT_EQ(before.size, 12u);
  const std::string blob = test::shell_quote((temp_ / "blob").string());
  // 2001-02-03 04:05:06 UTC is 981173106 s after 1970; the last two digits of the nanoseconds
  // fall below 100 ns and are dropped.
  test::run_or_throw("TZ=UTC touch -d '2001-02-03 04:05:06.123456789' " + blob);
  const FileFacts touched = facts("blob");
  // 123456789 ns become 1234567 ticks, on top of 12625646706 s since 1601.
  EXPECT_EQ(touched.modified, (981'173'106 + 11'644'473'600) * 10'000'000 + 1'234'567);
  // A new time must not change the identity, or a touched file would look like a different one.
  EXPECT_EQ(touched.id, before.id);
  EXPECT_EQ(touched.size, before.size);

  test::run_or_throw("TZ=UTC touch -d '1969-12-31 23:59:59.5' " + blob);
  // Half a second before 1970 is second -1 plus 500000000 ns: 10,000,000 ticks back and 5,000,000
  // forward.
  EXPECT_EQ(facts("blob").modified, kUnixEpochFileTime - 5'000'000);
}

TEST_F(FileFactsTest, KindsOfEntries) {
  fs::create_directory(temp_ / "dir");
  fs::create_symlink("blob", temp_ / "link");
  // No process has this FIFO open; its kind must be found without waiting for one.
  ASSERT_EQ(::mkfifo((temp_ / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(facts("dir").kind, FileKind::kDirectory);
  EXPECT_EQ(facts("link").kind, FileKind::kSymlink);
  EXPECT_EQ(facts("link").size, 4u);  // the link's own size: the length of "blob"
  EXPECT_EQ(facts("fifo").kind, FileKind::kOther);
}

}  // namespace
}  // namespace qz::gamefiles
