#include "crash/registry_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/files.h"

namespace qz::crash {
namespace {

std::string fixture(std::string_view name) {
  return test::read_file(std::filesystem::path(QZ_SOURCE_DIR) / "tests/fixtures/crash" / name);
}

TEST(CrashRegistryScript, IsByteForByteTheHandWrittenScript) {
  const std::string on = fixture("crash_dumps_on.reg");
  const std::string off = fixture("crash_dumps_off.reg");
  ASSERT_EQ(off.size(), 131u);
  EXPECT_EQ(crash_registry_script(true, "C:\\Games\\L\\Crashes"), on);
  // Off names no folder, so no folder is refused either.
  for (std::string_view folder : {"C:\\Games\\L\\Crashes", "", "Z:\\a\nb\\Crashes", "\xff\""})
    EXPECT_EQ(crash_registry_script(false, folder), off) << folder;
}

TEST(CrashRegistryScript, TheFolderIsEscapedOrRefused) {
  const std::string refused = std::string(kControlCharacterInFolder);
  const std::pair<std::string_view, Result<std::string>> cases[] = {
      {"Z:\\srv\\a\"b\\Crashes", "Z:\\\\srv\\\\a\\\"b\\\\Crashes"},
      {"Z:\\\\share\\x", "Z:\\\\\\\\share\\\\x"},
      {"Z:\\caf\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80",
       "Z:\\\\caf\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"Z:\\a\xff"
       "b\xc3",
       "Z:\\\\a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"Z:\\line\xe2\x80\xa8sep", "Z:\\\\line\xe2\x80\xa8sep"},
      {"Z:\\a\nb", fail(refused)},
      {"Z:\\a\rb", fail(refused)},
      {"Z:\\a\tb", fail(refused)},
      {std::string_view("Z:\\a\0b", 6), fail(refused)},
      {"Z:\\a\x7f"
       "b",
       fail(refused)},
      {"Z:\\a\xc2\x85"
       "b",
       fail(refused)},  // U+0085, next line
  };
  for (const auto& [folder, expected] : cases) {
    Result<std::string> script = crash_registry_script(true, folder);
    if (!expected) {
      EXPECT_EQ(script, expected) << folder;
      continue;
    }
    ASSERT_TRUE(script) << folder;
    const std::string line = "\n\"DumpFolder\"=\"" + *expected + "\"\n";
    EXPECT_NE(script->find(line), std::string::npos) << *script;
  }
}

}  // namespace
}  // namespace qz::crash
