#include "platform/folder_opener.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/environment.h"
#include "testing/fake_xdg_open.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

class FolderOpenerTest : public ::testing::Test {
 protected:
  std::string received() const { return opener_.received(); }

  // Must stay declared before opener_, which is built from its path and has to be destroyed first.
  TempDir dir_;
  test::FakeXdgOpen opener_{dir_.path()};
};

TEST_F(FolderOpenerTest, TheAbsolutePathWithSpacesIsTheOnlyArgument) {
  const fs::path folder = dir_ / "Quor ZUNT games" / "Quor-PTR $x";
  ASSERT_TRUE(open_folder(folder));
  // The record starts with the number of arguments, so a path split at its spaces would not begin
  // with 1.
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

  // PATH now names a folder that was never created, so no xdg-open can be found.
  test::ScopedEnv no_opener("PATH", (dir_ / "empty").string());
  Result<void> missing = open_folder(dir_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(opener_.ran());
}

}  // namespace
}  // namespace qz::platform
