#include "game_settings/migration.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "game_settings/settings_file.h"
#include "game_settings/settings_toml.h"
#include "game_settings/test_support.h"
#include "platform/memory_registry.h"
#include "testing/temp_dir.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;
using platform::MemoryRegistry;
using platform::RawRegistryValue;
using platform::RegistryRoot;
using test::read_file;
using test::write_file;
namespace reg_type = platform::reg_type;

// The keys the tests put values under.
constexpr GameRegistryKeys kKeys = {"Software\\QZ Test\\Machine Key", "Software\\QZ Test\\User"};
constexpr std::string_view kMachine = "Software\\QZ Test\\Machine Key";
constexpr std::string_view kMachineSetup = "Software\\QZ Test\\Machine Key\\setup";
constexpr std::string_view kUser = "Software\\QZ Test\\User";
constexpr std::string_view kUserSetup = "Software\\QZ Test\\User\\setup";
constexpr auto kLm = RegistryRoot::kLocalMachine;
constexpr auto kCu = RegistryRoot::kCurrentUser;

// What a first settings file holds with nothing to migrate.
Settings first_settings() {
  Settings out;
  out.registry = default_registry();
  return out;
}

// `settings` as a file gives them back: the reserved slots are never written.
Settings as_written(Settings settings) {
  for (size_t slot = kFirstReservedSlot; slot < kFirstReservedSlot + kReservedSlotCount; ++slot)
    settings.hotkeys.slots[slot] = 0;
  return settings;
}

bool older_files_gone(const fs::path& settings_folder) {
  for (std::string_view name : kOlderSettingsFiles) {
    if (fs::symlink_status(settings_folder / name).type() != fs::file_type::not_found)
      return false;
  }
  return true;
}

TEST(Migration, TablesAndNameMatching) {
  EXPECT_EQ(default_registry().size(), 20u);
  EXPECT_TRUE(std::is_sorted(DEFAULT_REGISTRY.begin(), DEFAULT_REGISTRY.end()));
  const std::pair<std::string, std::optional<size_t>> names[] = {
      {"Use Windows Mode", 0},
      {"use windows mode", 0},
      {"LAUNCHERPREFERREDMODE", 0},
      {"Screen Width", 1},
      {"screen width", 1},
      {"SCREEN HEIGHT", 2},
      {"bgm", 3},
      {"Fx Sound", 4},
      {"graphic effect", 5},
      {"Graphic Texture", 6},
      {"Screen  Width", std::nullopt},
      {"Screen Widt", std::nullopt},
      {"Screen Width ", std::nullopt},
      {"", std::nullopt},
      {"FX \xC5\xBFound", std::nullopt},  // U+017F is no ASCII letter
  };
  for (const auto& [name, field] : names)
    EXPECT_EQ(game_setting_index(name), field) << name;
  EXPECT_EQ(game_setting_index(std::string("BGM\0", 4)), std::nullopt);

  // The build's key paths have the lengths the game's keys have.
  EXPECT_EQ(game_registry_keys().machine.size(), 36u);
  EXPECT_EQ(game_registry_keys().user.size(), 24u);
  EXPECT_TRUE(platform::folded_registry_path(game_registry_keys().machine));
  EXPECT_TRUE(platform::folded_registry_path(game_registry_keys().user));
}

TEST(Migration, WithNothingToMigrateTheFileIsTheGoldenOne) {
  TempDir base;
  MemoryRegistry registry;
  const Settings settings = load_or_migrate_settings(base / "Quor", registry, kKeys);
  EXPECT_EQ(settings, first_settings());
  EXPECT_EQ(read_file(base / "Quor" / "Settings" / "settings.toml"),
            testing::fixture("first_settings.toml"));
  EXPECT_EQ(registry.listings(), 0u);
}

TEST(Migration, EachSourceOverTheOnesBeforeIt) {
  std::string hotkeys_60;
  for (uint32_t i = 0; i < 60; ++i)
    hotkeys_60 += std::to_string(100 + i) + "\n";
  std::string deep = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  std::string huge = "{\"Note\":\"" + std::string(20 << 20, 'x') + "\"}";

  struct Case {
    const char* what;
    std::function<void(MemoryRegistry&)> registry;
    std::vector<std::pair<std::string, std::string>> files;  // in the "Settings" folder
    std::function<void(Settings&)> expected;                 // changes to first_settings()
  };
  const auto none = [](MemoryRegistry&) {};
  const auto same = [](Settings&) {};
  const Case cases[] = {
      {"nothing", none, {}, same},
      {"both window-mode names in the registry",
       [](MemoryRegistry& r) {
         r.set_dword(kLm, kMachine, "Use Windows Mode", 0);
         r.set_dword(kLm, kMachine, "LauncherPreferredMode", 2);
       },
       {},
       [](Settings& s) { s.game.window_mode = 2; }},
      {"both window-mode names in registry.json",
       none,
       {{"registry.json", R"({"LauncherPreferredMode":2,"Use Windows Mode":0})"}},
       [](Settings& s) { s.game.window_mode = 0; }},
      {"a lower-case game option name",
       [](MemoryRegistry& r) { r.set_dword(kLm, kMachine, "screen width", 1920); },
       {},
       same},
      {"a game option as text",
       [](MemoryRegistry& r) { r.set_text(kLm, kMachine, "Screen Width", "1920"); },
       {},
       same},
      {"every game option from the registry",
       [](MemoryRegistry& r) {
         const char* names[] = {"Use Windows Mode", "Screen Width",   "Screen Height",  "BGM",
                                "FX Sound",         "Graphic Effect", "Graphic Texture"};
         for (uint32_t i = 0; i < 7; ++i)
           r.set_dword(kLm, kMachine, names[i], 10 + i);
       },
       {},
       [](Settings& s) { s.game = {10, 11, 12, 13, 14, 15, 16}; }},
      {"machine key 5, user setup 7",
       [](MemoryRegistry& r) {
         r.set_dword(kLm, kMachine, "Xmog", 5);
         r.set_dword(kCu, kUserSetup, "Xmog", 7);
       },
       {},
       [](Settings& s) { s.registry["Xmog"] = 7u; }},
      {"each key over the one before",
       [](MemoryRegistry& r) {
         r.set_dword(kLm, kMachine, "A", 1);
         r.set_dword(kLm, kMachineSetup, "A", 2);
         r.set_dword(kLm, kMachineSetup, "B", 2);
         r.set_dword(kCu, kUser, "B", 3);
         r.set_dword(kCu, kUser, "C", 3);
         r.set_dword(kCu, kUserSetup, "C", 4);
         r.set_dword(kLm, kMachine, "D", 1);
       },
       {},
       [](Settings& s) {
         s.registry["A"] = 2u;
         s.registry["B"] = 3u;
         s.registry["C"] = 4u;
         s.registry["D"] = 1u;
       }},
      {"a setup key whose parent has no values",
       [](MemoryRegistry& r) { r.set_dword(kLm, kMachineSetup, "BGM", 0); },
       {},
       [](Settings& s) { s.game.bgm = 0; }},
      {"a text with two trailing NULs",
       [](MemoryRegistry& r) {
         r.set_value(kCu, kUser, {u"Macro F5", reg_type::kSz, platform::utf16le_data(u"Go!\0\0")});
       },
       {},
       [](Settings& s) { s.registry["Macro F5"] = std::string("Go!"); }},
      {"multiple texts, binary and QWORD are skipped",
       [](MemoryRegistry& r) {
         r.set_value(kCu, kUser, {u"Multi", reg_type::kMultiSz, platform::utf16le_data(u"a\0\0")});
         r.set_value(kCu, kUser, {u"Binary", reg_type::kBinary, "\x01"});
         r.set_value(kCu, kUser, {u"Help", reg_type::kQword, std::string(8, '\x01')});
         r.set_value(kCu, kUser, {u"BGM", reg_type::kQword, std::string(8, '\0')});
       },
       {},
       same},
      {"a value replaces a default, a new text is added",
       [](MemoryRegistry& r) {
         r.set_dword(kCu, kUser, "Xmog", 0);
         r.set_text(kCu, kUser, "Note \xC3\xA9",
                    "\xC3\xBC"
                    "ber \"q\" \\");
       },
       {},
       [](Settings& s) {
         s.registry["Xmog"] = 0u;
         s.registry["Note \xC3\xA9"] = std::string(
             "\xC3\xBC"
             "ber \"q\" \\");
       }},
      {"registry.json with a fraction is left out whole",
       [](MemoryRegistry& r) { r.set_dword(kCu, kUser, "Xmog", 5); },
       {{"registry.json", R"({"BGM":0,"Note":"x","Xmog":1.5})"}},
       [](Settings& s) { s.registry["Xmog"] = 5u; }},
      {"registry.json whose repeated name first had a fraction",
       none,
       {{"registry.json", R"({"Xmog":1.5,"Xmog":1,"BGM":0})"}},
       same},
      {"registry.json sets options and adds texts",
       none,
       {{"registry.json", R"({"BGM":0,"Note":"x","bgm":5,"Screen Width":"1920"})"}},
       [](Settings& s) {
         s.game.bgm = 5;  // "bgm" comes after "BGM" in byte order
         s.registry["Note"] = std::string("x");
       }},
      {"registry.json over the registry",
       [](MemoryRegistry& r) {
         r.set_dword(kCu, kUserSetup, "Xmog", 5);
         r.set_dword(kCu, kUserSetup, "Screen Width", 1600);
       },
       {{"registry.json", R"({"Xmog":-1,"Big":4294967297,"Screen Width":"1920"})"}},
       [](Settings& s) {
         s.game.screen_width = 1600;
         s.registry["Xmog"] = 4294967295u;
         s.registry["Big"] = 1u;
       }},
      {"registry.json that is no object", none, {{"registry.json", "[1]"}}, same},
      {"registry.json of bad UTF-8", none, {{"registry.json", "{\"Note\":\"\xFF\"}"}}, same},
      {"registry.json nested deep", none, {{"registry.json", deep}}, same},
      {"registry.json of 20 MB", none, {{"registry.json", huge}}, same},
      {"hotkeys.txt of two lines",
       none,
       {{"hotkeys.txt", "3\n44\n"}},
       [](Settings& s) {
         s.hotkeys.slots[0] = 3;
         s.hotkeys.slots[1] = 44;
       }},
      {"hotkeys.txt with a number too large",
       none,
       {{"hotkeys.txt", "1\nx 99999999999\n5\n"}},
       [](Settings& s) {
         s.hotkeys.slots[0] = 1;
         s.hotkeys.slots[1] = 5;
       }},
      {"hotkeys.txt of 60 numbers",
       none,
       {{"hotkeys.txt", hotkeys_60}},
       [](Settings& s) {
         for (uint32_t slot = 0; slot < kHotkeySlotCount; ++slot)
           s.hotkeys.slots[slot] = 100 + slot;
       }},
      {"hotkeys.txt with leading zeros",
       none,
       {{"hotkeys.txt", "00000000000000000042"}},
       [](Settings& s) { s.hotkeys.slots[0] = 42; }},
      {"hotkeys.txt of bad UTF-8", none, {{"hotkeys.txt", "3\n44\n\xFF\n"}}, same},
      {"hotkeys.txt without numbers", none, {{"hotkeys.txt", "none\nhere\n"}}, same},
      {"hotkeys.toml lacking stunattack replaces hotkeys.txt whole",
       none,
       {{"hotkeys.txt", "3\n44\n45\n"}, {"hotkeys.toml", "ver_id = 9\nupper = 50\n"}},
       [](Settings& s) {
         s.hotkeys.slots[0] = 9;
         s.hotkeys.slots[2] = 50;
       }},
      {"an unreadable hotkeys.toml is left out",
       none,
       {{"hotkeys.txt", "3\n44\n"}, {"hotkeys.toml", "ver_id = -1\n"}},
       [](Settings& s) {
         s.hotkeys.slots[0] = 3;
         s.hotkeys.slots[1] = 44;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    const fs::path game_dir = base / "Quor";
    const fs::path folder = settings_dir(game_dir);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : c.files)
      write_file(folder / name, bytes);
    MemoryRegistry registry;
    c.registry(registry);
    Settings expected = first_settings();
    c.expected(expected);

    EXPECT_EQ(load_or_migrate_settings(game_dir, registry, kKeys), expected);
    EXPECT_EQ(read_settings_file(game_dir), as_written(expected));
    EXPECT_TRUE(older_files_gone(folder));
    // From now on the file is read, and nothing else.
    const size_t listings = registry.listings();
    write_file(folder / "registry.json", R"({"BGM":7})");
    EXPECT_EQ(load_or_migrate_settings(game_dir, registry, kKeys), as_written(expected));
    EXPECT_EQ(registry.listings(), listings);
    EXPECT_EQ(read_file(folder / "registry.json"), R"({"BGM":7})");
  }
}

TEST(Migration, AnUnreadableSettingsFileIsKeptAside) {
  TempDir base;
  const fs::path folder = settings_dir(base / "Quor");
  fs::create_directories(folder);
  const std::string unreadable = "[game]\nscreen_width = \"big\"\nbgm = 0\n";
  write_file(folder / "settings.toml", unreadable);
  write_file(folder / "registry.json", R"({"BGM":0})");
  MemoryRegistry registry;
  Settings expected = first_settings();
  expected.game.bgm = 0;

  EXPECT_EQ(load_or_migrate_settings(base / "Quor", registry, kKeys), expected);
  EXPECT_EQ(read_file(folder / "settings.toml.bak"), unreadable);
  EXPECT_EQ(read_settings_file(base / "Quor"), expected);
  EXPECT_TRUE(older_files_gone(folder));

  // When it cannot be kept aside, nothing is written and the older files stay.
  write_file(folder / "settings.toml", unreadable);
  fs::remove(folder / "settings.toml.bak");
  fs::create_directories(folder / "settings.toml.bak" / "inside");
  write_file(folder / "registry.json", R"({"BGM":0})");
  EXPECT_EQ(load_or_migrate_settings(base / "Quor", registry, kKeys), expected);
  EXPECT_EQ(read_file(folder / "settings.toml"), unreadable);
  EXPECT_TRUE(fs::exists(folder / "registry.json"));
}

TEST(Migration, AFailedWriteKeepsTheOlderFilesForTheNextCall) {
  TempDir base;
  const fs::path game_dir = base / "Quor";
  const fs::path folder = settings_dir(game_dir);
  fs::create_directories(folder / "settings.toml.tmp" / "inside");
  write_file(folder / "registry.json", R"({"BGM":0})");
  write_file(folder / "hotkeys.txt", "3\n44\n");
  write_file(folder / "hotkeys.toml", "upper = 50\n");
  MemoryRegistry registry;
  registry.set_dword(kCu, kUser, "Xmog", 7);
  Settings expected = first_settings();
  expected.game.bgm = 0;
  expected.hotkeys.slots[2] = 50;
  expected.registry["Xmog"] = 7u;

  EXPECT_EQ(load_or_migrate_settings(game_dir, registry, kKeys), expected);
  EXPECT_FALSE(fs::exists(folder / "settings.toml"));
  for (std::string_view name : kOlderSettingsFiles)
    EXPECT_TRUE(fs::exists(folder / name)) << name;

  fs::remove_all(folder / "settings.toml.tmp");
  EXPECT_EQ(load_or_migrate_settings(game_dir, registry, kKeys), expected);
  EXPECT_EQ(read_settings_file(game_dir), expected);
  EXPECT_TRUE(older_files_gone(folder));
  EXPECT_EQ(registry.listings(), 2u);

  // A game directory that cannot be made: the settings all the same.
  write_file(base / "file", "");
  EXPECT_EQ(load_or_migrate_settings(base / "file" / "Quor", MemoryRegistry(), kKeys),
            first_settings());
}

TEST(Migration, InputsThatAreNoRegularFilesNeverBlock) {
  TempDir base;
  const fs::path game_dir = base / "Quor";
  const fs::path folder = settings_dir(game_dir);
  fs::create_directories(folder);
  for (const char* name : {"settings.toml", "registry.json", "hotkeys.txt", "hotkeys.toml"})
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
  write_file(base / "linked.json", R"({"BGM":0})");
  MemoryRegistry registry;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(load_or_migrate_settings(game_dir, registry, kKeys), first_settings());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(fs::is_fifo(folder / "settings.toml.bak"));
  EXPECT_EQ(read_settings_file(game_dir), first_settings());
  EXPECT_TRUE(older_files_gone(folder));

  // A link is not read either (and, as the old file's name, goes with the others).
  fs::remove(folder / "settings.toml");
  fs::create_symlink(base / "linked.json", folder / "registry.json");
  EXPECT_EQ(load_or_migrate_settings(game_dir, registry, kKeys), first_settings());
  EXPECT_TRUE(older_files_gone(folder));
  EXPECT_EQ(read_file(base / "linked.json"), R"({"BGM":0})");
}

TEST(Migration, ConcurrentCallersShareOneMigration) {
  TempDir base;
  const fs::path game_dir = base / "Quor";
  const fs::path folder = settings_dir(game_dir);
  fs::create_directories(folder);
  write_file(folder / "registry.json", R"({"Note":"x"})");
  MemoryRegistry registry;
  for (std::string_view path : {kMachine, kMachineSetup})
    registry.set_dword(kLm, path, "BGM", 0);
  for (std::string_view path : {kUser, kUserSetup})
    registry.set_dword(kCu, path, "Xmog", 3);

  const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_MOVED_TO), 0);

  constexpr int kThreads = 8;
  std::vector<Settings> results(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = load_or_migrate_settings(game_dir, registry, kKeys);
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  Settings expected = first_settings();
  expected.game.bgm = 0;
  expected.registry["Xmog"] = 3u;
  expected.registry["Note"] = std::string("x");
  for (const Settings& result : results)
    EXPECT_EQ(result, expected);
  EXPECT_EQ(registry.listings(), 4u);  // the four keys, once
  int writes = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      writes += event->len > 0 && std::string_view(event->name) == "settings.toml";
      at += sizeof(inotify_event) + event->len;
    }
  }
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace qz::game_settings
