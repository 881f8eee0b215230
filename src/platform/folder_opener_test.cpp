#include "platform/folder_opener.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/test_temp_dir.h"
#include "platform/testing/test_support.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

// A fake "xdg-open" first on PATH that writes its argument count and arguments (one a line)
// to a file, and renames it into place when done so the test never reads half of it.
class FolderOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(bin_dir());
    std::ofstream(bin_dir() / "xdg-open")
        << "#!/bin/sh\n{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
        << (dir_ / "args.tmp").string() << "\"\nmv \"" << (dir_ / "args.tmp").string() << "\" \""
        << record().string() << "\"\n";
    fs::permissions(bin_dir() / "xdg-open", fs::perms::owner_all);
    path_.emplace("PATH", bin_dir().string() + ":/usr/bin:/bin");
  }

  fs::path bin_dir() const { return dir_ / "bin"; }
  fs::path record() const { return dir_ / "args"; }

  // What the fake received (waits for it to have run).
  std::string received() {
    for (int i = 0; i < 2000 && !fs::exists(record()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream s;
    s << std::ifstream(record()).rdbuf();
    return s.str();
  }

  TempDir dir_;
  std::optional<testing::ScopedEnv> path_;
};

TEST_F(FolderOpenerTest, TheAbsolutePathWithSpacesIsTheOnlyArgument) {
  const fs::path folder = dir_ / "Quor ZUNT games" / "Quor-PTR $x";
  ASSERT_TRUE(open_folder(folder));
  EXPECT_EQ(received(), "1\n" + folder.string() + "\n");
  EXPECT_FALSE(fs::exists(folder)) << "opening does not create";
}

TEST_F(FolderOpenerTest, ARelativePathIsMadeAbsolute) {
  ASSERT_TRUE(open_folder("data"));
  EXPECT_EQ(received(), "1\n" + (fs::current_path() / "data").string() + "\n");
}

TEST_F(FolderOpenerTest, CreateAndOpenMakesTheMissingParentsFirst) {
  const fs::path folder = dir_ / "base dir" / "Quor-Beta";
  ASSERT_TRUE(create_and_open_folder(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(received(), "1\n" + folder.string() + "\n");
  ASSERT_TRUE(create_and_open_folder(folder)) << "an existing folder is fine";
}

TEST_F(FolderOpenerTest, FailuresAreTheSystemsTextAndNothingIsOpened) {
  std::ofstream(dir_ / "file") << "x";
  Result<void> r = create_and_open_folder(dir_ / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  testing::ScopedEnv no_opener("PATH", (dir_ / "empty").string());
  Result<void> missing = open_folder(dir_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace qz::platform
