#include "gamefiles/names.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::gamefiles {
namespace {

TEST(ManifestDiskPath, TurnsBackslashesIntoSlashesAfterTheCheck) {
  struct Case {
    std::string written;
    const char* disk;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"Data\\UI\\menu.png", "Data/UI/menu.png", nullptr},
      {"quor.exe", "quor.exe", nullptr},
      {"Sound/Ünï ΟΔΟΣ.wav", "Sound/Ünï ΟΔΟΣ.wav", nullptr},
      {"..hidden\\a..b", "..hidden/a..b", nullptr},
      {"../x", nullptr, "unsafe path \"../x\": \".\" and \"..\" are not allowed"},
      {"a/../../b", nullptr, "unsafe path \"a/../../b\": \".\" and \"..\" are not allowed"},
      {"a\\..\\b", nullptr, "unsafe path \"a\\\\..\\\\b\": \".\" and \"..\" are not allowed"},
      {"/etc/passwd", nullptr, "unsafe path \"/etc/passwd\": absolute paths are not allowed"},
      {"\\etc\\passwd", nullptr,
       "unsafe path \"\\\\etc\\\\passwd\": absolute paths are not allowed"},
      {"", nullptr, "unsafe path \"\": it is empty"},
      {"a//b", nullptr, "unsafe path \"a//b\": it has an empty component"},
      {"Data\\", nullptr, "unsafe path \"Data\\\\\": it has an empty component"},
      {"./a", nullptr, "unsafe path \"./a\": \".\" and \"..\" are not allowed"},
      {std::string("a\0b", 3), nullptr, "unsafe path \"a\\x00b\": it contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Result<std::string> disk = manifest_disk_path(c.written);
    if (c.disk != nullptr) {
      ASSERT_TRUE(disk) << disk.error();
      EXPECT_EQ(*disk, c.disk);
    } else {
      ASSERT_FALSE(disk);
      EXPECT_EQ(disk.error(), c.error);
    }
  }
}

TEST(BlobName, OneTo128AsciiLettersOrDigits) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"da39a3ee5e6b4b0d3255bfef95601890afd80709", ""},
      // Not a digest, yet safe as a file name: such a blob simply never matches its content.
      {"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", ""},
      {std::string(39, 'a'), ""},
      {std::string(41, 'a'), ""},
      {"z", ""},
      {std::string(128, '7'), ""},
      {std::string(129, '7'), "unsafe blob name \"" + std::string(129, '7') + "\""},
      {"../../x", "unsafe blob name \"../../x\""},
      {"abc/def", "unsafe blob name \"abc/def\""},
      {"abc\\def", "unsafe blob name \"abc\\\\def\""},
      {"", "unsafe blob name \"\""},
      {"abc def", "unsafe blob name \"abc def\""},
      {"abc.tmp", "unsafe blob name \"abc.tmp\""},
      {std::string("ab\0c", 4), "unsafe blob name \"ab\\x00c\""},
      {"ab\xC3\xA9", "unsafe blob name \"ab\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> ok = check_blob_name(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << ok.error();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace qz::gamefiles
