/*
 * Checks where the base directory lands, first as a pure choice over given paths, then with store
 * directories really made under a temporary directory. The permission answer is passed in as a
 * function, so a read-only install is played without changing any modes. The last tests go through
 * the platform's own lookups, under altered environment variables and for the running test binary.
 */
#include "app/app_base_dir.h"

#include "app/local_store.h"
#include "platform/known_folders.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

namespace qz::app {
namespace {

using std::filesystem::path;

constexpr std::string_view kIdentifier = "com.tralvenix.daziruda.vestrelo";

TEST(AppBaseDirTest, FirstDirectoryThatCanBeHadWins) {
  struct Case {
    std::optional<path> executable, local_data;
    path expected;
  };
  // A bare "quor-launcher" has no parent path, so the data folder is used although an executable
  // was given; "/quor-launcher" does have one, the root.
  const Case cases[] = {
      {path("/opt/quor/quor-launcher"), path("/home/p/.local/share"), path("/opt/quor")},
      {path("/quor-launcher"), std::nullopt, path("/")},
      {path("quor-launcher"), path("/home/p/.local/share"),
       path("/home/p/.local/share/com.tralvenix.daziruda.vestrelo")},
      {std::nullopt, path("/xdg"), path("/xdg/com.tralvenix.daziruda.vestrelo")},
      {std::nullopt, std::nullopt, path("data")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_base_dir(c.executable, c.local_data, kIdentifier), c.expected) << c.expected;
}

// Each case builds a fresh install and data folder, runs make_base_dir once, and checks both the
// result and what was left on disk.
TEST(AppBaseDirTest, TheStoreGoesBesideTheExecutableElseIntoTheDataFolder) {
  namespace fs = std::filesystem;
  enum Exe { kWritable, kReadOnly, kReadOnlyWithStore, kReadOnlyWithLinkedStore, kNone };
  struct Case {
    const char* name;
    Exe exe;
    bool data_folder_usable;
    const char* chosen;  // "exe" or "data"; nothing: fails
    std::string error;   // {exe} and {data} stand for the two places
  };
  const std::string store = "/PRIVATE_DATA_DO_NOT_SHARE";
  const Case cases[] = {
      {"a writable install", kWritable, true, "exe", ""},
      {"a read-only install", kReadOnly, true, "data", ""},
      {"a read-only install that has its store", kReadOnlyWithStore, true, "exe", ""},
      {"no executable path", kNone, true, "data", ""},
      {"a store directory that is a link stays an error", kReadOnlyWithLinkedStore, true, nullptr,
       "local store: cannot use directory {exe}" + store + ": it is a symbolic link"},
      {"neither place", kReadOnly, false, nullptr,
       "local store: cannot create directory {data}" + store +
           ": Not a directory (and {exe} cannot be written: Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path exe_dir = dir / "install", data_home = dir / "data";
    const fs::path data_place = data_home / kIdentifier;
    fs::create_directories(exe_dir);
    if (c.exe == kReadOnlyWithStore)
      fs::create_directory(exe_dir / kStoreDirName);
    // The link points at a real directory, so the case fails because it is a link and not because
    // its target is missing.
    if (c.exe == kReadOnlyWithLinkedStore) {
      fs::create_directory(dir / "elsewhere");
      fs::create_directory_symlink(dir / "elsewhere", exe_dir / kStoreDirName);
    }
    // A plain file takes the data folder's path, so making directories below it fails with "Not a
    // directory", whatever user runs the test.
    if (!c.data_folder_usable)
      std::ofstream(data_home) << "a file where the data folder should be";
    // Stands in for the system's probe. It is consulted only when the install holds no store
    // entry, so both cases with an existing store pass over its EACCES.
    auto cannot_write = [&](const fs::path& place) {
      EXPECT_EQ(place, exe_dir) << "only the executable's directory is asked about";
      return c.exe == kWritable ? 0 : EACCES;
    };
    std::optional<fs::path> executable;
    if (c.exe != kNone)
      executable = exe_dir / "quor-launcher";
    auto chosen = make_base_dir(executable, data_home, kIdentifier, cannot_write);
    if (!c.chosen) {
      ASSERT_FALSE(chosen);
      // The temporary paths are known only at run time, so the placeholders are filled in here.
      // {data} becomes the data folder joined with the identifier, not the data folder itself.
      std::string error = c.error;
      for (auto [name, value] : {std::pair{"{exe}", exe_dir}, {"{data}", data_place}})
        if (auto at = error.find(name); at != std::string::npos)
          error.replace(at, std::string_view(name).size(), value.string());
      EXPECT_EQ(chosen.error(), error);
      // A failure must not leave a store in the data folder either: the linked store is an error
      // and not a cue to fall back.
      EXPECT_FALSE(fs::exists(data_place / kStoreDirName));
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error();
    const fs::path expected = std::string(c.chosen) == "exe" ? exe_dir : data_place;
    EXPECT_EQ(*chosen, expected);
    EXPECT_TRUE(fs::is_directory(expected / kStoreDirName));
    // owner_all is mode 0700: the store directory gives group and others no access.
    EXPECT_EQ(fs::status(expected / kStoreDirName).permissions(), fs::perms::owner_all);
    if (expected != exe_dir) {
      EXPECT_FALSE(fs::exists(exe_dir / kStoreDirName)) << "nothing is left in the install";
    }
  }
}

TEST(AppBaseDirTest, LocalAppDataFollowsXdg) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::optional<path> expected;
  };
  // Only an absolute XDG_DATA_HOME counts; an empty or relative one gives way to HOME. HOME must
  // be absolute too, so "relative-home" yields no folder at all.
  const Case cases[] = {
      {"/xdg/data", "/home/p", path("/xdg/data")},
      {nullptr, "/home/p", path("/home/p/.local/share")},
      {"", "/home/p", path("/home/p/.local/share")},
      {"relative/data", "/home/p", path("/home/p/.local/share")},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative-home", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // Both overrides are scoped to one pass of the loop, so no case sees the values of the one
    // before.
    test::ScopedEnv data_home("XDG_DATA_HOME", value(c.xdg_data_home));
    test::ScopedEnv home("HOME", value(c.home));
    auto found = platform::data_home();
    EXPECT_EQ(found ? std::optional(*found) : std::nullopt, c.expected)
        << (c.xdg_data_home ? c.xdg_data_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// No test here calls settle_base_dir, so this takes the unsettled path, where the first candidate
// is the directory of the test binary.
TEST(AppBaseDirTest, NormallyTheExecutablesDirectory) {
  EXPECT_EQ(app_base_dir(kIdentifier),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace qz::app
