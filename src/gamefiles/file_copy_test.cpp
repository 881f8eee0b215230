/*
 * Runs the replacement on real directories: a vault holding the blob, a game directory holding the
 * targets, and an outside directory that must stay untouched. Besides the bytes, the tests check
 * link counts, permissions and the list of names left in the game directory, which exposes a
 * forgotten temporary. Injected faults reach the failures that a normal file system would not give
 * on demand.
 */
#include "gamefiles/file_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gamefiles/root_dir_testing.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;

class ReplaceWithCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "vault");
    fs::create_directories(temp_ / "game");
    fs::create_directories(temp_ / "outside");
    // 300003 bytes, more than two of the copy's 131072-byte buffers, with a distinct tail so that
    // a lost last piece shows.
    blob_ = std::string(300000, 'b') + "end";
    std::ofstream(temp_ / "vault" / "blob", std::ios::binary) << blob_;
    // Owner-only, so the check on the copy's permissions does not pass merely through the usual
    // defaults.
    fs::permissions(temp_ / "vault" / "blob", fs::perms::owner_read | fs::perms::owner_write);
    vault_.emplace(RootDir::open(temp_ / "vault").value());
    game_.emplace(RootDir::open(temp_ / "game").value());
  }

  TempDir temp_;
  std::string blob_;
  std::optional<RootDir> vault_;
  std::optional<RootDir> game_;
};

TEST_F(ReplaceWithCopyTest, PutsAPrivateCopyInPlaceOfTheEntry) {
  // Both names now share one inode with a link count of 2; after the replacement each must be back
  // at 1.
  fs::create_hard_link(temp_ / "vault" / "blob", temp_ / "game" / "linked.pak");
  std::ofstream(temp_ / "game" / "linked.pak.quor-tmp") << "leftover";

  // Source and target are the same entry. This works because the source is read to its end before
  // the rename replaces it.
  ASSERT_TRUE(replace_with_copy(*game_, "linked.pak", *game_, "linked.pak"));
  EXPECT_EQ(read_file(temp_ / "game" / "linked.pak"), blob_);
  EXPECT_EQ(fs::hard_link_count(temp_ / "game" / "linked.pak"), 1u);
  EXPECT_EQ(fs::hard_link_count(temp_ / "vault" / "blob"), 1u);
  EXPECT_EQ(fs::status(temp_ / "game" / "linked.pak").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(temp_ / "game"), std::vector<std::string>{"linked.pak"});

  // From another directory, to a new name.
  ASSERT_TRUE(replace_with_copy(*vault_, "blob", *game_, "new.pak"));
  EXPECT_EQ(read_file(temp_ / "game" / "new.pak"), blob_);
  EXPECT_EQ(read_file(temp_ / "vault" / "blob"), blob_);
}

// Where the kernel cannot copy between two file systems, the bytes go through a buffer.
TEST_F(ReplaceWithCopyTest, CopiesFromAnotherFileSystem) {
  struct RemovedAtEnd {
    fs::path path;
    // A destructor, because a failed ASSERT returns early and would otherwise leave the directory
    // in /dev/shm.
    ~RemovedAtEnd() { fs::remove_all(path); }
  } shm_dir{fs::path("/dev/shm") / temp_.path().filename()};
  ASSERT_TRUE(fs::create_directory(shm_dir.path));
  fs::copy_file(temp_ / "vault" / "blob", shm_dir.path / "blob");
  const RootDir shm = RootDir::open(shm_dir.path).value();
  std::ofstream(temp_ / "game" / "target.pak") << "old";

  ASSERT_TRUE(replace_with_copy(shm, "blob", *game_, "target.pak"));
  EXPECT_EQ(read_file(temp_ / "game" / "target.pak"), blob_);
  EXPECT_EQ(names_in(temp_ / "game"), std::vector<std::string>{"target.pak"});
}

TEST_F(ReplaceWithCopyTest, AFailedStepLeavesTheTargetAndNoTemporary) {
  std::ofstream(temp_ / "game" / "target.pak") << "old";
  // Opening a FIFO for reading can block until a writer comes; here it must be refused instead.
  ASSERT_EQ(::mkfifo((temp_ / "vault" / "pipe").c_str(), 0644), 0);
  std::ofstream(temp_ / "outside" / "x.pak") << "outside";
  // A path through this link would land outside the root, so the copy must fail and leave
  // outside/x.pak alone.
  fs::create_directory_symlink(temp_ / "outside", temp_ / "game" / "linked_dir");

  // The first two rows fail at the source, before a temporary exists; the last two fail at the
  // target's directory.
  const struct {
    const char* from;
    const char* to;
    OsError error;
  } cases[] = {
      {"missing", "target.pak", OsError::from_code(ENOENT)},
      {"pipe", "target.pak", OsError::without_code("not a regular file")},
      {"blob", "linked_dir/x.pak", OsError::from_code(ELOOP)},
      {"blob", "missing_dir/x.pak", OsError::from_code(ENOENT)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_with_copy(*vault_, c.from, *game_, c.to).error(), c.error) << c.from;
  }
  {
    // Scoped to this block, so the temporary can be created again for the rename case below.
    ScopedFileFault full(FileOp::kCreate, temp_ / "game" / "target.pak.quor-tmp", ENOSPC);
    EXPECT_EQ(replace_with_copy(*vault_, "blob", *game_, "target.pak").error(),
              OsError::from_code(ENOSPC));
  }
  // Checked before the rename fault, since that one does cost the target its old entry.
  EXPECT_EQ(read_file(temp_ / "game" / "target.pak"), "old");
  EXPECT_EQ(read_file(temp_ / "outside" / "x.pak"), "outside");
  EXPECT_EQ(names_in(temp_ / "game"), (std::vector<std::string>{"linked_dir", "target.pak"}));

  // A rename that keeps failing after the old entry went: the answer is its error, and the
  // temporary is gone too.
  ScopedFileFault refused(FileOp::kRename, temp_ / "game" / "target.pak", EACCES);
  EXPECT_EQ(replace_with_copy(*vault_, "blob", *game_, "target.pak").error(),
            OsError::from_code(EACCES));
  // Two hits: the first rename, and the retry after the old entry was removed.
  EXPECT_EQ(refused.hits(), 2u);
  EXPECT_EQ(names_in(temp_ / "game"), std::vector<std::string>{"linked_dir"});
}

}  // namespace
}  // namespace qz::gamefiles
