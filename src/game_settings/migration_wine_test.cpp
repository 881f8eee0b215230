// A first settings file built from values that Debian's Wine wrote into a private prefix.
#include <gtest/gtest.h>

#include <string>

#include "base/utf16.h"
#include "game_settings/migration.h"
#include "game_settings/settings_file.h"
#include "game_settings/test_support.h"
#include "platform/testing/wine_peer.h"
#include "platform/wine_registry.h"
#include "testing/temp_dir.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;

// A text value of `reg export`'s raw form, as UTF-8 without its trailing NULs.
std::string exported_text(const platform::RawRegistryValue& value) {
  std::u16string units;
  for (size_t i = 0; i + 1 < value.data.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(value.data[i]) |
                                   (static_cast<uint8_t>(value.data[i + 1]) << 8));
  while (!units.empty() && units.back() == u'\0')
    units.pop_back();
  return utf16::to_utf8_lossy(units);
}

TEST(MigrationWithWine, TakesTheValuesWineWrote) {
  TempDir dir;
  platform::testing::WinePeer peer(dir.path());
  if (const std::string why = peer.start(); !why.empty())
    GTEST_SKIP() << why;

  const GameRegistryKeys keys = {"Software\\QZ Game\\Machine Key", "Software\\QZ Game\\User Key"};
  const std::string machine = "HKEY_LOCAL_MACHINE\\Software\\QZ Game\\Machine Key";
  const std::string user = "HKEY_CURRENT_USER\\Software\\QZ Game\\User Key";
  const std::string macro = "Gr\xC3\xBC\xC3\x9F \"quoted\" \\ back\\slash \xF0\x9F\x98\x80";
  const std::string note = "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\"\\";
  peer.reg_add(machine, "Use Windows Mode", "REG_DWORD", "0");
  peer.reg_add(machine, "Screen Width", "REG_DWORD", "1600");
  peer.reg_add(machine, "Macro F5", "REG_SZ", macro);
  peer.reg_add(machine, "Path", "REG_EXPAND_SZ", "%USERPROFILE%\\Quor");
  peer.reg_add(machine, "Multi", "REG_MULTI_SZ", "one\\0two");
  peer.reg_add(machine, "Binary", "REG_BINARY", "0102");
  peer.reg_add(machine, "Quad", "REG_QWORD", "0x123456789");
  peer.reg_add(machine, "Xmog", "REG_DWORD", "5");
  peer.reg_add(machine + "\\setup", "Screen Height", "REG_DWORD", "900");
  peer.reg_add(machine + "\\setup", "Help", "REG_SZ", "machine setup");
  peer.reg_add(user, "LauncherPreferredMode", "REG_DWORD", "2");
  peer.reg_add(user, "BGM", "REG_DWORD", "0");
  peer.reg_add(user, "Jump Key", "REG_DWORD", "4294967295");
  peer.reg_add(user, "Help", "REG_SZ", "user");
  peer.reg_add(user + "\\setup", "Xmog", "REG_DWORD", "7");
  peer.reg_add(user + "\\setup", "Note \xC3\xA9", "REG_SZ", note);
  peer.wait_for_server();

  const fs::path game_dir = dir / "Quor";
  const auto registry = platform::wine_registry(peer.prefix());
  const Settings settings = load_or_migrate_settings(game_dir, *registry, keys);

  Settings expected;
  expected.registry = default_registry();
  expected.game.window_mode = 2;
  expected.game.screen_width = 1600;
  expected.game.screen_height = 900;
  expected.game.bgm = 0;
  expected.registry["Xmog"] = 7u;
  expected.registry["Jump Key"] = 4294967295u;
  expected.registry["Help"] = std::string("user");
  expected.registry["Macro F5"] = macro;
  expected.registry["Path"] = std::string("%USERPROFILE%\\Quor");
  expected.registry["Note \xC3\xA9"] = note;
  EXPECT_EQ(settings.game, expected.game);
  EXPECT_EQ(settings.registry, expected.registry);
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(read_settings_file(game_dir), expected);

  // The texts are the ones Wine itself reads back.
  const std::pair<std::string, std::string> texts[] = {
      {machine, "Macro F5"}, {machine, "Path"}, {user + "\\setup", "Note \xC3\xA9"}};
  for (const auto& [key, name] : texts) {
    bool found = false;
    for (const platform::RawRegistryValue& value : peer.exported(key)) {
      if (utf16::to_utf8(value.name) == name) {
        found = true;
        EXPECT_EQ(std::get<std::string>(settings.registry.at(name)), exported_text(value)) << name;
      }
    }
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace qz::game_settings
