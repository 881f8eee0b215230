/*
 * Tests the path checks with tables of inputs and expected results, then safe_join on a real
 * directory tree. Refusals are compared by their whole message, which also pins how the path is
 * quoted. The join tests share a fixture that builds directories, a file and symbolic links in
 * temporary directories before each test.
 */
#include "base/safe_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

TEST(SafePath, RelativePathRules) {
  struct Case {
    // A std::string rather than a C string, so that the case with a NUL byte keeps all 4 of its
    // bytes.
    std::string path;
    const char* error;  // nullptr: accepted
  };
  // The last case has a byte that is not UTF-8, quotes and a newline, yet is refused for its
  // trailing '/': the check lets such bytes pass, and the message escapes them.
  const Case cases[] = {
      {"file.pak", nullptr},
      {"Data/UI/title.png", nullptr},
      {"..hidden/...x/a..b", nullptr},
      {"ünï/中 文/sp ace", nullptr},
      {"", "unsafe path \"\": it is empty"},
      {"/etc/passwd", "unsafe path \"/etc/passwd\": absolute paths are not allowed"},
      {"..", "unsafe path \"..\": \".\" and \"..\" are not allowed"},
      {"../x", "unsafe path \"../x\": \".\" and \"..\" are not allowed"},
      {"a/../../x", "unsafe path \"a/../../x\": \".\" and \"..\" are not allowed"},
      {"a/..", "unsafe path \"a/..\": \".\" and \"..\" are not allowed"},
      {"./a", "unsafe path \"./a\": \".\" and \"..\" are not allowed"},
      {"a//b", "unsafe path \"a//b\": it has an empty component"},
      {"a/", "unsafe path \"a/\": it has an empty component"},
      {"a\\b", "unsafe path \"a\\\\b\": backslashes are not allowed"},
      {"..\\..\\x", "unsafe path \"..\\\\..\\\\x\": backslashes are not allowed"},
      {std::string("a\0/b", 4), "unsafe path \"a\\x00/b\": it contains a NUL byte"},
      {"bad\xFF/\"q\"\n/", "unsafe path \"bad\\xff/\\\"q\\\"\\x0a/\": it has an empty component"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<void> r = check_relative_path(c.path);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // Ends the test on an accepted path, which has no error to compare.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SafePath, BackslashReadings) {
  struct Case {
    std::string path;
    Backslash backslash;
    const char* error;  // nullptr: accepted
  };
  // The message doubles each backslash and the C++ literal doubles it again, so one backslash in a
  // path is four in the expected text. Under kSeparator two backslashes in a row leave an empty
  // part between them, and so does '/' followed by a backslash.
  const Case cases[] = {
      {"Data\\UI\\a.png", Backslash::kSeparator, nullptr},
      {"Data\\UI\\a.png", Backslash::kNameChar, nullptr},
      {"a\\b/c", Backslash::kSeparator, nullptr},
      {"a\\..\\b", Backslash::kNameChar, nullptr},  // a single name
      // Read as a separator, the texts show the path as written.
      {"a\\..\\b", Backslash::kSeparator,
       "unsafe path \"a\\\\..\\\\b\": \".\" and \"..\" are not allowed"},
      {"\\etc\\passwd", Backslash::kSeparator,
       "unsafe path \"\\\\etc\\\\passwd\": absolute paths are not allowed"},
      {"a\\\\b", Backslash::kSeparator, "unsafe path \"a\\\\\\\\b\": it has an empty component"},
      {"a/\\b", Backslash::kSeparator, "unsafe path \"a/\\\\b\": it has an empty component"},
      {"a\\", Backslash::kSeparator, "unsafe path \"a\\\\\": it has an empty component"},
      // As an ordinary character a backslash changes nothing else.
      {"a/../b\\c", Backslash::kNameChar,
       "unsafe path \"a/../b\\\\c\": \".\" and \"..\" are not allowed"},
      {"\\etc", Backslash::kNameChar, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<void> r = check_relative_path(c.path, c.backslash);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SafePath, FileNameRules) {
  EXPECT_TRUE(check_file_name("My Mod v2.tar"));
  EXPECT_EQ(check_file_name("a/b").error(), "unsafe name \"a/b\": it contains '/'");
  EXPECT_EQ(check_file_name("a\\b").error(), "unsafe name \"a\\\\b\": backslashes are not allowed");
  EXPECT_TRUE(check_file_name("a\\b", Backslash::kNameChar));
  // kNameChar lifts the backslash rule alone; '/' is still refused.
  EXPECT_EQ(check_file_name("a/b", Backslash::kNameChar).error(),
            "unsafe name \"a/b\": it contains '/'");
  EXPECT_EQ(check_file_name("a\\b", Backslash::kSeparator).error(),
            "unsafe name \"a\\\\b\": backslashes are not allowed");
  EXPECT_EQ(check_file_name("..").error(), "unsafe name \"..\": \".\" and \"..\" are not allowed");
  EXPECT_EQ(check_file_name("").error(), "unsafe name \"\": it is empty");
}

class SafeJoinTest : public ::testing::Test {
 protected:
  // The links lead to a directory outside the base, to a directory inside it, and to a file that
  // is not created here. The last still counts as a link, because safe_join looks at the entry
  // without following it.
  void SetUp() override {
    fs::create_directories(base_ / "data" / "ui");
    std::ofstream(base_ / "data" / "file.pak") << "x";
    fs::create_directory_symlink(outside_.path(), base_ / "escape");
    fs::create_directory_symlink(base_ / "data", base_ / "inner_link");
    fs::create_symlink(outside_ / "secret", base_ / "data" / "file_link");
  }

  TempDir outside_;
  TempDir root_;
  // Declared after `root_`, which its initialiser reads: members are initialised in order of
  // declaration.
  fs::path base_ = root_ / "game";
};

TEST_F(SafeJoinTest, JoinsPathsThatStayInside) {
  // These end the walk in different ways: a missing last name, an existing file, an existing
  // directory, a missing first directory, and a missing directory below two that exist.
  for (const char* rel :
       {"data/ui/title.png", "data/file.pak", "data", "new/dir/file", "data/ui/new/deeper/file"}) {
    Result<fs::path> r = safe_join(base_, rel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, base_ / rel);
  }
  // With no base directory to open, safe_join returns the joined path before the walk starts.
  Result<fs::path> absent_base = safe_join(root_ / "not_yet", "a/b");
  ASSERT_TRUE(absent_base) << absent_base.error();
  EXPECT_EQ(*absent_base, root_ / "not_yet" / "a" / "b");
}

TEST_F(SafeJoinTest, RefusesLinksNonDirectoriesAndBadPaths) {
  // Adds quotes without escaping, so it matches the messages as long as the temporary path holds
  // nothing that needs an escape.
  auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  struct Case {
    const char* rel;
    std::string error;
  };
  // "escape/secret" meets the link while opening a directory on the way, "escape" while inspecting
  // the last component, so both link checks are covered.
  const Case cases[] = {
      {"escape/secret",
       "unsafe path \"escape/secret\": " + q(base_ / "escape") + " is a symbolic link"},
      {"escape", "unsafe path \"escape\": " + q(base_ / "escape") + " is a symbolic link"},
      // Links that stay inside are refused too: nothing we place should pass through one.
      {"inner_link/file.pak",
       "unsafe path \"inner_link/file.pak\": " + q(base_ / "inner_link") + " is a symbolic link"},
      {"data/file_link", "unsafe path \"data/file_link\": " + q(base_ / "data" / "file_link") +
                             " is a symbolic link"},
      {"data/file.pak/x", "unsafe path \"data/file.pak/x\": " + q(base_ / "data" / "file.pak") +
                              " is not a directory"},
      {"../game/data", "unsafe path \"../game/data\": \".\" and \"..\" are not allowed"},
      {"/tmp/x", "unsafe path \"/tmp/x\": absolute paths are not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    Result<fs::path> r = safe_join(base_, c.rel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace qz
