/*
 * Runs make_private_dir and make_private_file against real files in a temporary folder and reads
 * the modes back with mode_of. The first two tests cover the cases that succeed: a new path is
 * made with mode 0700 or 0600, and an existing one with a looser mode is tightened. The last test
 * is a table of obstacles: each case builds one at the path, calls one of the two functions, and
 * then compares the error text and the modes with those recorded before the call.
 */
#include "base/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "testing/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link gives its own mode and not its target's, and a dangling link can
// be read too. The mask drops the file type and keeps the permission, setuid, setgid and sticky
// bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, DirectoriesAreMadeOrCorrectedToTheUsersAlone) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so the call has to make the parents as well.
  const fs::path fresh = dir / "a" / "b" / "store";
  ASSERT_TRUE(make_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  const fs::path loose = dir / "loose";
  fs::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  // The file inside shows that the folder is corrected in place, not removed and made again.
  std::ofstream(loose / "kept") << "x";
  ASSERT_TRUE(make_private_dir(loose));
  EXPECT_EQ(mode_of(loose), 0700u);
  EXPECT_TRUE(fs::exists(loose / "kept"));
}

TEST(PrivateFiles, FilesAreMadeOrCorrectedToTheUsersAlone) {
  TempDir dir;
  ASSERT_TRUE(make_private_file(dir / "new", true));
  EXPECT_EQ(mode_of(dir / "new"), 0600u);
  std::ofstream(dir / "loose") << "kept";
  ::chmod((dir / "loose").c_str(), 0644);
  ASSERT_TRUE(make_private_file(dir / "loose", false));
  EXPECT_EQ(mode_of(dir / "loose"), 0600u);
  // With false nothing is created, and an absent file still counts as success.
  ASSERT_TRUE(make_private_file(dir / "absent", false));
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// Something else in the place: refused with its reason, and left exactly as it was.
TEST(PrivateFiles, WhatIsInThePlaceIsNeitherFollowedNorChanged) {
  struct Case {
    const char* name;
    // Builds the obstacle at `place`; `outside` is a sibling path that the link cases point to.
    std::function<void(const fs::path& place, const fs::path& outside)> put;
    // {} stands for the place; none: the place holds what is asked for.
    std::string dir_error, file_error;
    bool needs_root = false;  // only root can give a file to another user
  };
  const Case cases[] = {
      {"a link to a folder elsewhere",
       [](const fs::path& place, const fs::path& outside) {
         fs::create_directory(outside);
         ::chmod(outside.c_str(), 0755);
         fs::create_directory_symlink(outside, place);
       },
       "cannot use directory {}: it is a symbolic link",
       "cannot use file {}: it is a symbolic link"},
      {"a link to a file elsewhere",
       [](const fs::path& place, const fs::path& outside) {
         std::ofstream(outside) << "x";
         ::chmod(outside.c_str(), 0644);
         fs::create_symlink(outside, place);
       },
       "cannot use directory {}: it is a symbolic link",
       "cannot use file {}: it is a symbolic link"},
      {"a dangling link",
       [](const fs::path& place, const fs::path& outside) { fs::create_symlink(outside, place); },
       "cannot use directory {}: it is a symbolic link",
       "cannot use file {}: it is a symbolic link"},
      {"a file",
       [](const fs::path& place, const fs::path&) {
         std::ofstream(place) << "x";
         ::chmod(place.c_str(), 0644);
       },
       "cannot create directory {}: Not a directory", ""},
      {"a directory",
       [](const fs::path& place, const fs::path&) {
         fs::create_directory(place);
         ::chmod(place.c_str(), 0755);
       },
       "", "cannot open {}: Is a directory"},
      {"a named pipe",
       [](const fs::path& place, const fs::path&) { ::mkfifo(place.c_str(), 0644); },
       "cannot create directory {}: Not a directory",
       "cannot use file {}: it is not a regular file"},
      {"another user's directory",
       [](const fs::path& place, const fs::path&) {
         fs::create_directory(place);
         ::chmod(place.c_str(), 0755);
         ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
       },
       "cannot use directory {}: it belongs to another user (uid 65534)",
       "cannot open {}: Is a directory", true},
      {"another user's file",
       [](const fs::path& place, const fs::path&) {
         std::ofstream(place) << "x";
         ::chmod(place.c_str(), 0644);
         ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
       },
       "cannot create directory {}: Not a directory",
       "cannot use file {}: it belongs to another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0)
      continue;
    for (bool as_dir : {true, false}) {
      const std::string& expected = as_dir ? c.dir_error : c.file_error;
      if (expected.empty())
        continue;
      // A new folder for each call, so the file half never sees what the directory half left.
      TempDir dir;
      const fs::path place = dir / "place", outside = dir / "outside";
      c.put(place, outside);
      const mode_t place_mode = mode_of(place);
      // symlink_status does not follow links. For the dangling link this is false, and the same
      // check after the call then proves that no target was created through the link.
      const bool had_outside = fs::exists(fs::symlink_status(outside));
      const mode_t outside_mode = had_outside ? mode_of(outside) : 0;
      // The file call is allowed to create, so a link that was followed would show up as a new
      // file outside.
      Result<void> made = as_dir ? make_private_dir(place) : make_private_file(place, true);
      ASSERT_FALSE(made);
      // The pattern is picked from the table at run time, so fmt::runtime is needed to pass it by
      // fmt's compile-time format check.
      EXPECT_EQ(made.error(), fmt::format(fmt::runtime(expected), place.string()));
      EXPECT_EQ(mode_of(place), place_mode);
      EXPECT_EQ(fs::exists(fs::symlink_status(outside)), had_outside);
      if (had_outside) {
        EXPECT_EQ(mode_of(outside), outside_mode);
      }
      // True only for the link to a folder: nothing may have been made inside it through the link.
      if (fs::is_directory(outside)) {
        EXPECT_TRUE(fs::is_empty(outside));
      }
    }
  }
}

}  // namespace
}  // namespace qz
