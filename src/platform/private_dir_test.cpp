/*
 * Checks on the real file system that a PrivateDir has the right name and mode and goes with its
 * object unless kept, and that the temporary folder follows TMPDIR only when it is absolute.
 */
#include "platform/private_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDir, IsMadeForThisUserOnlyAndGoesWithItsContentUnlessKept) {
  TempDir parent;
  fs::path gone;
  {
    auto dir = PrivateDir::create(parent.path(), "quor-x-");
    ASSERT_TRUE(dir) << dir.error();
    gone = dir->path();
    EXPECT_EQ(gone.parent_path(), parent.path());
    EXPECT_TRUE(gone.filename().string().starts_with("quor-x-"));
    struct stat st {};
    ASSERT_EQ(::lstat(gone.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the set-id and sticky bits too, so exactly 0700 is required.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Content makes the removal prove itself: a plain rmdir would fail on it.
    fs::create_directory(gone / "inner");
  }
  EXPECT_FALSE(fs::exists(gone));

  fs::path kept;
  {
    auto dir = PrivateDir::create(parent.path(), "quor-x-");
    ASSERT_TRUE(dir);
    // Copied before keep(), which clears the path in the object.
    kept = dir->path();
    dir->keep();
  }
  EXPECT_TRUE(fs::is_directory(kept));

  // mkdtemp does not create missing parents.
  EXPECT_EQ(PrivateDir::create(parent / "missing", "quor-x-").error(), ENOENT);
}

TEST(PrivateDir, TheTemporaryFolderIsAnAbsoluteTmpdirElseTmp) {
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {"/var/qz-tmp", "/var/qz-tmp"},
      {"relative/tmp", "/tmp"},
      {"", "/tmp"},
      {std::nullopt, "/tmp"},
  };
  for (const auto& [tmpdir, expected] : cases) {
    test::ScopedEnv env("TMPDIR", tmpdir);
    EXPECT_EQ(system_temp_dir(), expected) << tmpdir.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qz::platform
