// The dump filter and order of the crash folder: names, kinds, times and path ties.
#include "crash/dump_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> dump_names(const fs::path& folder) {
  auto root = gamefiles::RootDir::open(folder);
  EXPECT_TRUE(root.has_value());
  auto listing = root->list("");
  EXPECT_TRUE(listing.has_value());
  std::span<const gamefiles::DirEntry> rest(*listing);
  std::vector<DumpCandidate> found;
  while (auto candidate = next_dump_file(*root, folder, rest))
    found.push_back(*candidate);
  sort_dump_files(found);
  std::vector<std::string> names;
  for (const DumpCandidate& c : found) {
    EXPECT_EQ(c.path.parent_path(), folder);
    names.push_back(c.path.filename().string());
  }
  return names;
}

using test::set_mtime;

TEST(DumpFiles, NameTable) {
  struct Case {
    std::string name;
    bool dump;
  };
  const std::vector<Case> cases = {
      {"quor.dat.1234.dmp", true}, {"QUOR.DAT(2).1234.DMP", true},   {"quor.dat.dmp", true},
      {"quor.dat(.dmp", true},     {"quor.dat.1234.dmp.tmp", false}, {"game.dmp", false},
      {"quor.dmp", false},         {"quor.datx.dmp", false},         {"quor.dat", false},
      {"quor.dat.", false},        {"quor.dat.1234.dmpx", false},    {"xquor.dat.1.dmp", false},
      {"quor.dat.\xff.dmp", true}, {"quor.d\xc3\x81t.1.dmp", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_dump_name(c.name), c.dump) << c.name;
}

TEST(DumpFiles, OnlyRegularFilesWithDumpNamesInTimeThenPathOrder) {
  TempDir dir;
  const fs::path& f = dir.path();
  for (const char* name : {"quor.dat.3.dmp", "quor.dat.1.dmp", "QUOR.DAT(2).1234.DMP",
                           "quor.dat.2.dmp", "game.dmp", "quor.dat.9.dmp.tmp"})
    test::write_file(f / name, "x");
  set_mtime(f / "quor.dat.3.dmp", 1000);
  set_mtime(f / "quor.dat.1.dmp", 3000);
  set_mtime(f / "QUOR.DAT(2).1234.DMP", 2000);
  set_mtime(f / "quor.dat.2.dmp", 2000);
  fs::create_directory(f / "quor.dat.4.dmp");
  fs::create_symlink(f / "quor.dat.1.dmp", f / "quor.dat.5.dmp");
  ASSERT_EQ(::mkfifo((f / "quor.dat.6.dmp").c_str(), 0600), 0);
  EXPECT_EQ(dump_names(f), (std::vector<std::string>{"quor.dat.3.dmp", "QUOR.DAT(2).1234.DMP",
                                                     "quor.dat.2.dmp", "quor.dat.1.dmp"}));
}

TEST(DumpFiles, TimesBeforeNineteenSeventyComeFirst) {
  TempDir dir;
  test::write_file(dir.path() / "quor.dat.a.dmp", "x");
  test::write_file(dir.path() / "quor.dat.b.dmp", "x");
  set_mtime(dir.path() / "quor.dat.a.dmp", 10);
  set_mtime(dir.path() / "quor.dat.b.dmp", -10);
  EXPECT_EQ(dump_names(dir.path()), (std::vector<std::string>{"quor.dat.b.dmp", "quor.dat.a.dmp"}));
}

}  // namespace
}  // namespace qz::crash
