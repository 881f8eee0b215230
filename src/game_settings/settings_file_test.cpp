#include "game_settings/settings_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game_settings/settings_toml.h"
#include "game_settings/test_support.h"
#include "game_settings/tomllib_peer.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;
using test::names_in;

using test::read_file;
using test::write_file;

Settings sample() {
  Settings out;
  out.game.screen_width = 1920;
  out.hotkeys.slots[1] = 44;
  out.registry = {{"Attack Key", 47u}, {"Macro F6", std::string("Hi!")}};
  out.raw_settings = {{"video", {{"gamma", -5}}}};
  return out;
}

TEST(SettingsFile, WriteCreatesTheFoldersAndReadsBack) {
  TempDir base;
  const fs::path game_dir = base / "channels" / "Quor-Test";
  ASSERT_TRUE(write_settings_file(game_dir, sample()));
  EXPECT_EQ(names_in(game_dir), std::vector<std::string>{"Settings"});
  EXPECT_EQ(names_in(game_dir / "Settings"), std::vector<std::string>{"settings.toml"});
  EXPECT_EQ(read_file(game_dir / "Settings" / "settings.toml"), settings_to_toml(sample()));
  EXPECT_EQ(read_settings_file(game_dir), sample());

  // Replaced whole; a file the game changed by hand is read as it is and rewritten canonically.
  ASSERT_TRUE(write_settings_file(game_dir, Settings()));
  EXPECT_EQ(read_settings_file(game_dir), Settings());
  write_file(game_dir / "Settings" / "settings.toml", "[game] # by hand\nbgm=0\n");
  const auto read = read_settings_file(game_dir);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->game.bgm, 0u);
  ASSERT_TRUE(write_settings_file(game_dir, *read));
  const std::string canonical = read_file(game_dir / "Settings" / "settings.toml");
  ASSERT_TRUE(write_settings_file(game_dir, *read_settings_file(game_dir)));
  EXPECT_EQ(read_file(game_dir / "Settings" / "settings.toml"), canonical);

  // A relative game directory works as well.
  const fs::path here = fs::current_path();
  fs::current_path(base.path());
  EXPECT_TRUE(write_settings_file("Quor", sample()));
  fs::current_path(here);
  EXPECT_EQ(read_settings_file(base / "Quor"), sample());

  testing::expect_tomllib_reads({{game_dir / "Settings" / "settings.toml", *read},
                                 {base / "Quor" / "Settings" / "settings.toml", sample()}});
}

TEST(SettingsFile, FailedWritesLeaveTheOldFileAndNoTemporary) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& base)> prepare;  // gives the game directory
    std::string error;
  };
  const std::string old_text = settings_to_toml(sample());
  const Case cases[] = {
      {"a file named Settings",
       [&](const fs::path& base) {
         fs::create_directories(base / "Quor");
         write_file(base / "Quor" / "Settings", old_text);
         return base / "Quor";
       },
       "File exists (os error 17)"},
      {"a file where the game directory should be",
       [&](const fs::path& base) {
         write_file(base / "Quor", old_text);
         return base / "Quor";
       },
       "Not a directory (os error 20)"},
      {"a file where a folder above it should be",
       [&](const fs::path& base) {
         write_file(base / "Quor", old_text);
         return base / "Quor" / "deeper" / "still";
       },
       "Not a directory (os error 20)"},
      {"a non-empty folder named settings.toml.tmp",
       [&](const fs::path& base) {
         fs::create_directories(base / "Quor" / "Settings" / "settings.toml.tmp" / "inside");
         write_file(base / "Quor" / "Settings" / "settings.toml", old_text);
         return base / "Quor";
       },
       "Is a directory (os error 21)"},
      {"a non-empty folder named settings.toml",
       [&](const fs::path& base) {
         fs::create_directories(base / "Quor" / "Settings" / "settings.toml" / "inside");
         return base / "Quor";
       },
       "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    TempDir base;
    const fs::path game_dir = c.prepare(base.path());
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& entry : fs::recursive_directory_iterator(base.path())) {
      before.emplace_back(entry.path(),
                          entry.is_regular_file() ? read_file(entry.path()) : "<folder>");
    }

    EXPECT_EQ(write_settings_file(game_dir, Settings()), Result<void>(fail(c.error))) << c.name;

    std::vector<std::pair<fs::path, std::string>> after;
    for (const auto& entry : fs::recursive_directory_iterator(base.path())) {
      after.emplace_back(entry.path(),
                         entry.is_regular_file() ? read_file(entry.path()) : "<folder>");
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << c.name;
  }
}

TEST(SettingsFile, APlantedLinkAsTheTemporaryIsRemovedNotFollowed) {
  TempDir base;
  const fs::path settings = base / "Quor" / "Settings";
  fs::create_directories(settings);
  write_file(base / "elsewhere.txt", "keep me");
  fs::create_symlink(base / "elsewhere.txt", settings / "settings.toml.tmp");
  fs::create_symlink(base / "missing.txt", base / "dangling");
  ASSERT_TRUE(write_settings_file(base / "Quor", sample()));
  EXPECT_EQ(read_file(base / "elsewhere.txt"), "keep me");
  EXPECT_EQ(read_settings_file(base / "Quor"), sample());
  EXPECT_EQ(names_in(settings), std::vector<std::string>{"settings.toml"});

  // A left-over temporary from a killed write goes the same way.
  write_file(settings / "settings.toml.tmp", "half a fi");
  ASSERT_TRUE(write_settings_file(base / "Quor", Settings()));
  EXPECT_EQ(names_in(settings), std::vector<std::string>{"settings.toml"});
  EXPECT_EQ(read_settings_file(base / "Quor"), Settings());
}

TEST(SettingsFile, ReadsOnlyASmallRegularFileOfSettings) {
  TempDir base;
  const fs::path settings = base / "Quor" / "Settings";
  const fs::path file = settings / "settings.toml";
  const std::string valid = settings_to_toml(sample());
  const std::string padding_line = "# " + std::string(1022, 'x') + "\n";
  std::string at_cap;
  while (at_cap.size() + padding_line.size() <= kMaxSettingsInput - valid.size())
    at_cap += padding_line;
  at_cap += std::string(kMaxSettingsInput - valid.size() - at_cap.size() - 1, ' ') + "\n" + valid;
  ASSERT_EQ(at_cap.size(), kMaxSettingsInput);
  std::string deep_name = "[a";
  for (int i = 0; i < 500'000; ++i)
    deep_name += ".a";
  deep_name += "]\n";

  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::optional<Settings> expected;
  };
  const Case cases[] = {
      {"no file", [] {}, std::nullopt},
      {"empty file", [&] { write_file(file, ""); }, Settings()},
      {"16 MiB", [&] { write_file(file, at_cap); }, sample()},
      {"one byte more", [&] { write_file(file, " " + at_cap); }, std::nullopt},
      {"bad UTF-8 in a comment", [&] { write_file(file, valid + "# \xff\n"); }, std::nullopt},
      {"no TOML", [&] { write_file(file, valid + "[game\n"); }, std::nullopt},
      {"unknown tables", [&] { write_file(file, valid + "[x]\n[game.y]\n"); }, sample()},
      {"a wrong type", [&] { write_file(file, "[game]\nbgm = \"1\"\n"); }, std::nullopt},
      {"nested too deep", [&] { write_file(file, deep_name); }, std::nullopt},
      {"a link to a good file",
       [&] {
         write_file(base / "good.toml", valid);
         fs::create_symlink(base / "good.toml", file);
       },
       std::nullopt},
      {"a folder", [&] { fs::create_directories(file / "inside"); }, std::nullopt},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt},
  };
  {
    SCOPED_TRACE("no folder");
    EXPECT_EQ(read_settings_file(base / "Quor"), std::nullopt);
  }
  for (const Case& c : cases) {
    fs::remove_all(base / "Quor");
    fs::remove(base / "good.toml");
    fs::create_directories(settings);
    c.prepare();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_settings_file(base / "Quor"), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
  }
}

TEST(SettingsFile, BackupKeepsWhateverStoodThere) {
  TempDir base;
  const fs::path settings = base / "Quor" / "Settings";
  EXPECT_EQ(back_up_settings_file(base / "Quor"), Result<bool>(false));
  fs::create_directories(settings);
  EXPECT_EQ(back_up_settings_file(base / "Quor"), Result<bool>(false));

  write_file(settings / "settings.toml", "garbage = [");
  EXPECT_EQ(back_up_settings_file(base / "Quor"), Result<bool>(true));
  EXPECT_EQ(read_file(settings / "settings.toml.bak"), "garbage = [");
  EXPECT_EQ(names_in(settings), std::vector<std::string>{"settings.toml.bak"});

  // An earlier backup is replaced, by any kind of file.
  ASSERT_EQ(::mkfifo((settings / "settings.toml").c_str(), 0600), 0);
  EXPECT_EQ(back_up_settings_file(base / "Quor"), Result<bool>(true));
  EXPECT_TRUE(fs::is_fifo(settings / "settings.toml.bak"));
  fs::create_symlink(base / "nowhere", settings / "settings.toml");
  EXPECT_EQ(back_up_settings_file(base / "Quor"), Result<bool>(true));
  EXPECT_TRUE(fs::is_symlink(settings / "settings.toml.bak"));
  fs::remove(settings / "settings.toml.bak");
  fs::create_directories(settings / "settings.toml" / "inside");
  EXPECT_EQ(back_up_settings_file(base / "Quor"), Result<bool>(true));
  EXPECT_TRUE(fs::exists(settings / "settings.toml.bak" / "inside"));

  // A folder in the way of the backup is reported and nothing moves.
  write_file(settings / "settings.toml", "kept");
  EXPECT_EQ(back_up_settings_file(base / "Quor"),
            Result<bool>(fail("Is a directory (os error 21)")));
  EXPECT_EQ(read_file(settings / "settings.toml"), "kept");
}

// A writer killed at any moment leaves the old file or the new one, never a mix.
TEST(SettingsFile, AKilledWriterLeavesOneWholeFile) {
  TempDir base;
  const fs::path game_dir = base / "Quor";
  Settings big = sample();
  for (int i = 0; i < 2'000; ++i)
    big.registry["Value " + std::to_string(i)] = std::string(20, 'x');
  const Settings small = Settings();
  const std::string big_text = settings_to_toml(big);
  const std::string small_text = settings_to_toml(small);
  ASSERT_TRUE(write_settings_file(game_dir, small));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(200, 40'000);
  std::set<std::string> seen;
  // How often a kill lands while the large file is the one in place depends on how fast the
  // machine writes, so the rounds go on until both files have been seen: at least 40 rounds, at
  // most 4,000 (a run that never sees the large file fails below).
  for (int round = 0; round < 40 || (seen.size() < 2 && round < 4'000); ++round) {
    // The writer tells of each finished write through a pipe; it is killed a random while after
    // its first one (the large file), however slowly a busy machine lets it write.
    int finished[2];
    ASSERT_EQ(::pipe(finished), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(finished[0]);
      for (uint64_t i = 0;; ++i) {
        (void)write_settings_file(game_dir, i % 2 == 0 ? big : small);
        if (i == 0) {
          (void)!::write(finished[1], "w", 1);
          ::close(finished[1]);
        }
      }
    }
    ::close(finished[1]);
    char told = 0;
    ASSERT_EQ(::read(finished[0], &told, 1), 1);
    ::close(finished[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const std::string bytes = read_file(game_dir / "Settings" / "settings.toml");
    ASSERT_TRUE(bytes == big_text || bytes == small_text)
        << "round " << round << ": " << bytes.size() << " bytes";
    seen.insert(bytes);
  }
  EXPECT_TRUE(seen.contains(big_text)) << "no round saw a finished write of the large file";

  // Both read back, also with tomllib; the next write clears a left-over temporary.
  EXPECT_EQ(settings_from_toml(big_text), big);
  EXPECT_EQ(settings_from_toml(small_text), small);
  write_file(base / "big.toml", big_text);
  write_file(base / "small.toml", small_text);
  testing::expect_tomllib_reads({{base / "big.toml", big}, {base / "small.toml", small}});
  ASSERT_TRUE(write_settings_file(game_dir, small));
  EXPECT_EQ(names_in(game_dir / "Settings"), std::vector<std::string>{"settings.toml"});
}

}  // namespace
}  // namespace qz::game_settings
