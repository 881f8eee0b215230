#include "gamefiles/file_tree.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamefiles/root_dir_testing.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path) {
  std::ofstream(path) << path.filename().string();
}

// The names in `dir` in the order the file system lists them.
std::vector<std::string> listed(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

class WalkFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_ / "b" / "d");
    fs::create_directories(game_ / "f");
    fs::create_directories(outside_);
    write_file(game_ / "a.txt");
    write_file(game_ / "b" / "c.txt");
    write_file(game_ / "b" / "d" / "e.txt");
    write_file(game_ / "f" / "g.txt");
    write_file(outside_ / "secret.txt");
    ASSERT_EQ(::mkfifo((game_ / "pipe").c_str(), 0644), 0);
    fs::create_directory_symlink(outside_, game_ / "junction");
    fs::create_directory_symlink(game_ / "f", game_ / "b" / "inner");
    fs::create_symlink(game_ / "a.txt", game_ / "f" / "file_link");
  }

  TempDir temp_;
  fs::path game_ = temp_ / "game";
  fs::path outside_ = temp_ / "outside";
};

TEST_F(WalkFilesTest, ListsFilesDepthFirstWithoutLinks) {
  // The root's own files first, in listing order; then its subdirectories, the one listed last
  // first, each with its files before those of its own subdirectories.
  std::vector<std::string> expected;
  for (const std::string& name : listed(game_)) {
    if (name == "a.txt" || name == "pipe")
      expected.push_back(name);
  }
  std::vector<std::string> b = {"b/c.txt", "b/d/e.txt"};
  std::vector<std::string> f = {"f/g.txt"};
  const std::vector<std::string> root = listed(game_);
  const bool b_listed_last =
      std::find(root.begin(), root.end(), "b") > std::find(root.begin(), root.end(), "f");
  for (const auto& part : b_listed_last ? std::vector{b, f} : std::vector{f, b})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(walk_files(game_), expected);
}

TEST_F(WalkFilesTest, SkipsWhatCannotBeListed) {
  EXPECT_EQ(walk_files(temp_ / "missing"), std::vector<std::string>{});
  EXPECT_EQ(walk_files(game_ / "a.txt"), std::vector<std::string>{});
  ScopedFileFault unlistable(FileOp::kList, game_ / "b", EACCES);
  std::vector<std::string> files = walk_files(game_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "f/g.txt", "pipe"}));
  EXPECT_EQ(unlistable.hits(), 1u);
}

TEST(RemoveFileForced, DeletesWhatItCanExamine) {
  TempDir temp;
  fs::create_directories(temp / "game" / "dir");
  write_file(temp / "game" / "stray.pak");
  write_file(temp / "game" / "read_only.pak");
  fs::permissions(temp / "game" / "read_only.pak", fs::perms::owner_read | fs::perms::group_read);
  write_file(temp / "outside.pak");
  fs::create_symlink(temp / "outside.pak", temp / "game" / "link.pak");
  const RootDir game = RootDir::open(temp / "game").value();

  EXPECT_TRUE(remove_file_forced(game, "stray.pak"));
  EXPECT_TRUE(remove_file_forced(game, "read_only.pak"));
  EXPECT_TRUE(remove_file_forced(game, "link.pak"));
  EXPECT_TRUE(fs::exists(temp / "outside.pak"));  // the link went, not its target
  EXPECT_TRUE(remove_file_forced(game, "missing.pak"));
  EXPECT_TRUE(remove_file_forced(game, "missing/deeper.pak"));
  EXPECT_EQ(remove_file_forced(game, "dir").error(), OsError::from_code(EISDIR));
  EXPECT_EQ(listed(temp / "game"), std::vector<std::string>{"dir"});

  write_file(temp / "game" / "kept.pak");
  {
    // What cannot be examined counts as gone and is left alone.
    ScopedFileFault unexaminable(FileOp::kStat, temp / "game" / "kept.pak", EACCES);
    EXPECT_TRUE(remove_file_forced(game, "kept.pak"));
    EXPECT_TRUE(fs::exists(temp / "game" / "kept.pak"));
  }
  // A failed deletion answers its error as it is.
  ScopedFileFault blocked(FileOp::kUnlink, temp / "game" / "kept.pak", 4551);
  EXPECT_EQ(remove_file_forced(game, "kept.pak").error(), OsError::from_code(4551));
}

}  // namespace
}  // namespace qz::gamefiles
