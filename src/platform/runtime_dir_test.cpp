/*
 * Checks which directory user_runtime_dir picks and which ones it refuses. Each test points
 * XDG_RUNTIME_DIR and, where the fallback matters, TMPDIR at temporary directories through scoped
 * variables, so the user's real runtime directory stays out of it. The refusals are compared by
 * their full text, which names the path and the reason.
 */
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Uses lstat, so a link is not followed; a path that cannot be read gives 0, which never equals
// the expected 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RuntimeDir, XdgRuntimeDirIsUsedWhenItIsOursAndClosed) {
  TempDir xdg;
  ScopedEnv env("XDG_RUNTIME_DIR", xdg.path().string());
  EXPECT_EQ(user_runtime_dir().value(), xdg.path());
}

TEST(RuntimeDir, OtherwiseAPrivateDirectoryIsMadeUnderTmpdir) {
  TempDir tmp;
  TempDir open_to_all;
  ASSERT_EQ(::chmod(open_to_all.path().c_str(), 0777), 0);
  const fs::path private_dir = tmp / ("qz-runtime-" + std::to_string(::geteuid()));
  // Unset, relative and writable by everyone each lead to the fallback. The first pass creates the
  // directory; the later ones find it there and must accept it.
  for (std::optional<std::string> xdg :
       {std::optional<std::string>{}, std::optional<std::string>{"relative/dir"},
        std::optional<std::string>{open_to_all.path().string()}}) {
    ScopedEnv env("XDG_RUNTIME_DIR", xdg);
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    EXPECT_EQ(user_runtime_dir().value(), private_dir) << xdg.value_or("(unset)");
    EXPECT_EQ(mode_of(private_dir), 0700u);
  }
}

TEST(RuntimeDir, AnExistingPrivateDirectoryMustBeClosedAndReal) {
  TempDir tmp;
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const fs::path private_dir = tmp / ("qz-runtime-" + std::to_string(::geteuid()));

  // 0750 has group bits, and the fallback allows none (mask 0077), though XDG_RUNTIME_DIR is
  // refused only for write bits.
  ASSERT_EQ(::mkdir(private_dir.c_str(), 0750), 0);
  EXPECT_EQ(user_runtime_dir().error(),
            "unsafe runtime directory " + private_dir.string() + ": mode 750");
  ASSERT_EQ(::chmod(private_dir.c_str(), 0700), 0);
  // Giving a directory to another user takes root, so this case is left out for other users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(private_dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(user_runtime_dir().error(),
              "unsafe runtime directory " + private_dir.string() + ": owned by user 65534");
  }
  // Frees the name for the link below.
  ASSERT_EQ(::rmdir(private_dir.c_str()), 0);

  TempDir elsewhere;
  // The target is a real directory, so only a check of the link itself can refuse it.
  fs::create_directory_symlink(elsewhere.path(), private_dir);
  EXPECT_EQ(user_runtime_dir().error(),
            "unsafe runtime directory " + private_dir.string() + ": not a directory");
}

}  // namespace
}  // namespace qz::platform
