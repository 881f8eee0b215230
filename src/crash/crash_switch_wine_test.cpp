// The switch's scripts imported by Debian's Wine, the real registry editor, into a private prefix.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/local_store.h"
#include "base/utf16.h"
#include "crash/crash_switch.h"
#include "crash/testing/wine_test.h"
#include "platform/testing/wine_peer.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalDumps =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\"
    "quor.dat";

// A key's values by name: type and data.
using Values = std::map<std::string, std::pair<uint32_t, std::string>>;

// Keys the list by name so that the comparison does not depend on the order of the export; a name
// met twice keeps its later value.
Values by_name(const std::vector<platform::RawRegistryValue>& values) {
  Values out;
  for (const auto& value : values)
    out[utf16::to_utf8_lossy(value.name)] = {value.type, value.data};
  return out;
}

// A DWORD's data is four bytes, lowest first: 0x1965 becomes 65 19 00 00.
std::pair<uint32_t, std::string> dword(uint32_t value) {
  std::string data;
  for (int shift = 0; shift < 32; shift += 8)
    data += static_cast<char>((value >> shift) & 0xFF);
  return {platform::reg_type::kDword, std::move(data)};
}

using CrashSwitchWithWine = testing::WineTest;

TEST_F(CrashSwitchWithWine, TheRegistryEditorSetsAndDeletesTheKey) {
  TempDir tmp;
  // Points temporary files at an empty directory, so the check near the end can show that nothing
  // was left behind. Declared after tmp, it is destroyed first.
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  auto store = app::open_local_store(dir / "store");
  ASSERT_TRUE(store) << store.error();

  const platform::RegistryImporter regedit = registry_editor();
  // Quotes and backslashes both need escaping in a registry script, so this name puts the escaping
  // to the test.
  const fs::path base = dir / "Games \"L\"";
  ASSERT_EQ(toggle_crash_reporting(true, base, *store, regedit), true) << peer.log_tail();

  std::u16string folder = utf16::from_utf8(platform::wine_dos_path(base / "Crashes"));
  // The terminator is part of the stored string data, so the expected bytes need it too.
  folder += u'\0';
  const Values expected = {
      {"DumpFolder", {platform::reg_type::kSz, platform::utf16le_data(folder)}},
      {"DumpCount", dword(0xa)},
      {"DumpType", dword(0x0)},
      {"CustomDumpFlags", dword(0x1965)},
  };
  // Whole maps are compared, so an extra value under the key fails the test just as a wrong one
  // does.
  EXPECT_EQ(by_name(peer.exported(kLocalDumps)), expected) << peer.log_tail();
  // Looks at the expected path itself: without its quotes and backslashes the comparison above
  // would prove nothing about escaping.
  EXPECT_NE(folder.find(u"\\Games \"L\"\\Crashes"), std::u16string::npos);
  EXPECT_TRUE(read_enable_minidumps(*store));

  ASSERT_EQ(toggle_crash_reporting(false, base, *store, regedit), false) << peer.log_tail();
  EXPECT_FALSE(peer.wine({"reg", "query", kLocalDumps})) << "the key is gone";
  EXPECT_TRUE(peer.wine({"reg", "query",
                         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Windows Error "
                         "Reporting\\LocalDumps"}))
      << "only the key itself";
  EXPECT_FALSE(read_enable_minidumps(*store));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  peer.wait_for_server();
}

}  // namespace
}  // namespace qz::crash
