#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;

TEST(AtomicFile, WritesAndReplacesLeavingNoTemporary) {
  TempDir dir;
  fs::path target = dir / "settings.toml";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string(300000, 'x')));
  EXPECT_EQ(read_file(target), std::string(300000, 'x'));
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.toml"});
}

TEST(AtomicFile, FailedReplaceKeepsTheTargetAndRemovesTheTemporary) {
  TempDir dir;
  // A directory cannot be replaced by a file, not even by root.
  fs::path target = dir / "occupied";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "old";
  Result<void> r = write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "failed to write " + target.string() + ": cannot replace it: Is a directory");
  EXPECT_EQ(read_file(target / "inside"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"occupied"});
}

TEST(AtomicFile, MissingDirectoryFailsNamingTheTarget) {
  TempDir dir;
  fs::path target = dir / "absent" / "file";
  Result<void> r = write_file_atomic(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write " + target.string() +
                           ": cannot create a temporary file: No such file or directory");
}

TEST(AtomicFile, StreamedFileDroppedWithoutCommitLeavesTheOldContent) {
  TempDir dir;
  fs::path target = dir / "blob";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  {
    Result<AtomicFile> file = AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->temp_path().parent_path(), dir.path());
    EXPECT_TRUE(file->temp_path().filename().string().starts_with("blob."));
    EXPECT_TRUE(file->temp_path().filename().string().ends_with(kAtomicTempSuffix));
    ASSERT_TRUE(file->write("new, but the hash check "));
    ASSERT_TRUE(file->write("failed"));
    EXPECT_TRUE(fs::exists(file->temp_path()));
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blob"});
}

TEST(AtomicFile, StreamedFileCommitsAndIsSpentAfterwards) {
  TempDir dir;
  fs::path target = dir / "blob";
  Result<AtomicFile> file = AtomicFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("part 1, "));
  ASSERT_TRUE(file->write("part 2"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read_file(target), "part 1, part 2");
  EXPECT_FALSE(file->write("more"));
  EXPECT_EQ(read_file(target), "part 1, part 2");
}

TEST(AtomicFile, TheTargetGetsTheRequestedPermissions) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  for (mode_t mode : {mode_t{0700}, mode_t{0600}, mode_t{0666}}) {
    fs::path target = dir / "program";
    Result<AtomicFile> file = AtomicFile::create(target, mode);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("#!/bin/sh\n"));
    ASSERT_TRUE(file->commit());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode & ~mode_t{022}) << std::oct << mode;
  }
  ::umask(mask);
}

TEST(AtomicFile, LongTargetNamesStillGetATemporary) {
  TempDir dir;
  fs::path target = dir / std::string(255, 'n');
  ASSERT_TRUE(write_file_atomic(target, "x"));
  EXPECT_EQ(read_file(target), "x");
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST(AtomicFile, FixedTemporaryTakesTheNameWhateverLiesThere) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> plant;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a left-over temporary", [](const fs::path& dir) { std::ofstream(dir / "f.tmp") << "ha"; }},
      {"a link to a file elsewhere",
       [](const fs::path& dir) { fs::create_symlink(dir / "elsewhere", dir / "f.tmp"); }},
      {"a dangling link",
       [](const fs::path& dir) { fs::create_symlink(dir / "absent", dir / "f.tmp"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ofstream(dir / "elsewhere") << "keep";
    c.plant(dir.path());
    Result<AtomicFile> file = AtomicFile::create_fixed(dir / "f", "f.tmp");
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    EXPECT_EQ(file->temp_path(), dir / "f.tmp");
    ASSERT_TRUE(file->write("new"));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_file(dir / "f"), "new") << c.name;
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep") << c.name;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "f"})) << c.name;
  }
}

TEST(AtomicFile, FixedTemporaryFailsWithTheBareSystemMessage) {
  TempDir dir;
  std::ofstream(dir / "f") << "old";
  fs::create_directories(dir / "f.tmp" / "inside");
  Result<AtomicFile> refused = AtomicFile::create_fixed(dir / "f", "f.tmp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  fs::remove_all(dir / "f.tmp");

  fs::create_directories(dir / "d" / "inside");
  Result<AtomicFile> file = AtomicFile::create_fixed(dir / "d", "f.tmp");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  EXPECT_EQ(file->commit(), Result<void>(fail("Is a directory (os error 21)")));
  {
    Result<AtomicFile> dropped = AtomicFile::create_fixed(dir / "f", "f.tmp");
    ASSERT_TRUE(dropped && dropped->write("new"));
  }
  EXPECT_EQ(read_file(dir / "f"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d", "f"}));
}

TEST(AtomicFile, TheTargetTakesTheModeItWasWrittenWith) {
  TempDir dir;
  fs::path target = dir / "private.bin";
  ASSERT_TRUE(write_file_atomic(target, "shared"));
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(target, "secret", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(target), "secret");
}

TEST(AtomicFile, TemporaryNamesForOtherWriters) {
  const std::string a = atomic_temp_name("0123abcd");
  EXPECT_TRUE(a.starts_with("0123abcd.")) << a;
  EXPECT_TRUE(a.ends_with(kAtomicTempSuffix)) << a;
  EXPECT_EQ(a.size(), 8 + 1 + 16 + kAtomicTempSuffix.size());
  EXPECT_NE(a, atomic_temp_name("0123abcd"));
  EXPECT_EQ(atomic_temp_name(std::string(300, 'n')).size(), size_t{NAME_MAX});
}

TEST(AtomicFile, SweepRemovesLeftoverTemporariesOnly) {
  TempDir dir;
  fs::create_directories(dir / "sub" / "deeper");
  for (const char* name : {"a.0123456789abcdef.qztmp", "sub/b.qztmp", "sub/deeper/c.qztmp",
                           "keep.txt", "sub/keep.qztmp.txt"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "dir.qztmp");  // a directory of that name is not a temporary
  TempDir outside;
  std::ofstream(outside / "victim.qztmp") << "x";
  fs::create_directory_symlink(outside.path(), dir / "link");
  fs::create_symlink(outside / "victim.qztmp", dir / "link.qztmp");

  Result<size_t> removed = sweep_temporaries(dir.path());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"dir.qztmp", "keep.txt", "link", "link.qztmp", "sub"}));
  EXPECT_EQ(names_in(dir / "sub"), (std::vector<std::string>{"deeper", "keep.qztmp.txt"}));
  EXPECT_TRUE(fs::exists(outside / "victim.qztmp"));

  Result<size_t> missing = sweep_temporaries(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "failed to list " + (dir / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace qz
