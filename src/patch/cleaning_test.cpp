#include "patch/cleaning.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gamefiles/root_dir_testing.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;

enum class Kind { kFile, kReadOnly, kFifo, kSocket, kLinkToOutsideFile, kLinkToOutsideDir };

void make_entry(const fs::path& path, Kind kind, const fs::path& outside) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::kFile:
      std::ofstream(path) << path.filename().string();
      break;
    case Kind::kReadOnly:
      std::ofstream(path) << "read only";
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
    case Kind::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Kind::kSocket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(path.string().size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
      break;
    }
    case Kind::kLinkToOutsideFile:
      fs::create_symlink(outside / "keep.pak", path);
      break;
    case Kind::kLinkToOutsideDir:
      fs::create_directory_symlink(outside, path);
      break;
  }
}

// Every entry below `dir` (links not followed), with a file's content or the kind of anything
// else: what a test compares before and after.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    const fs::file_status st = it->symlink_status();
    if (fs::is_regular_file(st)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      entries[rel] = content.str();
    } else {
      entries[rel] = fs::is_directory(st) ? "<dir>" : fs::is_symlink(st) ? "<link>" : "<other>";
    }
  }
  return entries;
}

bool present(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

class CleaningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_);
    fs::create_directories(outside_ / "data");
    std::ofstream(outside_ / "keep.pak") << "outside";
    std::ofstream(outside_ / "data" / "core.pak") << "outside core";
    outside_before_ = snapshot(outside_);
  }
  void TearDown() override { EXPECT_EQ(snapshot(outside_), outside_before_); }

  TempDir temp_;
  fs::path game_ = temp_ / "game";
  fs::path outside_ = temp_ / "outside";
  std::map<std::string, std::string> outside_before_;
  const PathSet manifest_ =
      collect_path_set(std::map<std::string, std::string>{{"bin/game.exe", "h1"},
                                                          {"data/core.pak", "h2"},
                                                          {"Data/UI/a.png", "h3"},
                                                          {"Sound/Ä.wav", "h4"},
                                                          {"bin/\uFFFD/tool.exe", "h5"}});
};

TEST_F(CleaningTest, CollectsLowerCasedManifestPathsWithTheirSeparators) {
  const PathSet set =
      collect_path_set(std::map<std::string, std::string>{{"Data\\UI\\A.png", "h"}, {"ÄÖ", "h"}});
  EXPECT_EQ(set, (PathSet{"data\\ui\\a.png", "äö"}));
  EXPECT_TRUE(manifest_.contains(std::string_view("data/ui/a.png")));
}

TEST_F(CleaningTest, KeepsWhatTheManifestAndThePlayerOwnAndDeletesTheRest) {
  const struct {
    const char* path;
    Kind kind;
    bool normal, reset, virtualize;  // whether it stays
  } entries[] = {
      {"bin/game.exe", Kind::kFile, true, true, true},
      {"data/core.pak", Kind::kFile, true, true, false},  // protected: the vault serves it
      {"data/ui/a.png", Kind::kFile, true, true, true},   // listed as "Data/UI/a.png"
      {"sound/ä.wav", Kind::kFile, true, true, true},     // listed as "Sound/Ä.wav"
      {"Settings/settings.toml", Kind::kFile, true, true, true},
      {"Settings\\hotkeys.toml", Kind::kFile, true, true, true},  // '\' read as '/'
      {"ScreenShot/shot.png", Kind::kFile, true, true, true},
      {"data/ui/stray.png", Kind::kFile, true, false, true},
      {"data/ui/a.png.quor-tmp", Kind::kFile, false, false, false},
      {"data/ui/a.png.QUOR-TMP", Kind::kFile, true, false, true},
      {"data/ui/\xff.png", Kind::kFile, true, false, true},  // judged as "data/ui/\uFFFD.png"
      {"bin/\xfd/tool.exe", Kind::kFile, true, true, true},  // listed as "bin/\uFFFD/tool.exe"
      {"data/old.pak", Kind::kFile, false, false, false},
      {"stray\xfe.bin", Kind::kFile, false, false, false},
      {"stray.bin", Kind::kReadOnly, false, false, false},
      {"bin/pipe", Kind::kFifo, false, false, false},
      {"bin/socket", Kind::kSocket, false, false, false},
      {"sound/fifo.wav", Kind::kFifo, true, false, true},
      {"junk/deep/x.bin", Kind::kFile, false, false, false},
  };
  for (const auto mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    fs::remove_all(game_);
    for (const auto& e : entries)
      make_entry(game_ / e.path, e.kind, outside_);
    fs::create_directories(game_ / "empty" / "deeper");

    remove_stale_files(game_, manifest_, /*reset=*/mode == 1, /*virtualize=*/mode == 2);

    for (const auto& e : entries) {
      const bool stays = mode == 0 ? e.normal : mode == 1 ? e.reset : e.virtualize;
      EXPECT_EQ(present(game_ / e.path), stays) << e.path;
    }
    // Emptied directories go, those with a kept file stay, and so does the game directory.
    EXPECT_FALSE(present(game_ / "junk"));
    EXPECT_FALSE(present(game_ / "empty"));
    EXPECT_TRUE(fs::is_directory(game_ / "data" / "ui"));
  }
}

TEST_F(CleaningTest, TheGameDirectoryStaysWhenEverythingGoes) {
  make_entry(game_ / "only" / "stray.bin", Kind::kFile, outside_);
  make_entry(game_ / "stray.bin", Kind::kFile, outside_);
  remove_stale_files(game_, manifest_, false, false);
  EXPECT_TRUE(fs::is_directory(game_));
  EXPECT_TRUE(fs::is_empty(game_));
}

TEST_F(CleaningTest, LinksAreJudgedAsThemselvesAndNeverEntered) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    fs::remove_all(game_);
    make_entry(game_ / "bin" / "game.exe", Kind::kFile, outside_);
    // The outside directory holds "data/core.pak", a manifest path, as if it were the game's.
    make_entry(game_ / "data", Kind::kLinkToOutsideDir, outside_);
    make_entry(game_ / "sound" / "link.wav", Kind::kLinkToOutsideFile, outside_);
    make_entry(game_ / "sound" / "dir", Kind::kLinkToOutsideDir, outside_);
    make_entry(game_ / "bin" / "game.exe.lnk", Kind::kLinkToOutsideFile, outside_);

    remove_stale_files(game_, manifest_, reset, /*virtualize=*/true);

    EXPECT_FALSE(present(game_ / "data"));
    EXPECT_FALSE(present(game_ / "bin" / "game.exe.lnk"));
    EXPECT_EQ(fs::is_symlink(game_ / "sound" / "link.wav"), !reset);
    EXPECT_EQ(fs::is_symlink(game_ / "sound" / "dir"), !reset);
    EXPECT_TRUE(fs::exists(game_ / "bin" / "game.exe"));
  }
}

TEST_F(CleaningTest, WhatCannotBeListedOrHasVanishedIsPassedOver) {
  make_entry(game_ / "locked" / "stray.bin", Kind::kFile, outside_);
  make_entry(game_ / "gone" / "stray.bin", Kind::kFile, outside_);
  make_entry(game_ / "vanished.bin", Kind::kFile, outside_);
  make_entry(game_ / "other" / "stray.bin", Kind::kFile, outside_);
  {
    using gamefiles::FileOp;
    gamefiles::ScopedFileFault unlistable(FileOp::kList, game_ / "locked", EACCES);
    gamefiles::ScopedFileFault dir_vanished(FileOp::kList, game_ / "gone", ENOENT);
    gamefiles::ScopedFileFault file_vanished(FileOp::kStat, game_ / "vanished.bin", ENOENT);
    gamefiles::ScopedFileFault dir_kept(FileOp::kRemoveDir, game_ / "other", ENOENT);
    remove_stale_files(game_, manifest_, false, false);
  }
  EXPECT_EQ(snapshot(game_), (std::map<std::string, std::string>{
                                 {"locked", "<dir>"},
                                 {"locked/stray.bin", "stray.bin"},
                                 {"gone", "<dir>"},
                                 {"gone/stray.bin", "stray.bin"},
                                 {"vanished.bin", "vanished.bin"},
                                 {"other", "<dir>"},
                             }));
  // A game directory that is not there is no failure either.
  remove_stale_files(temp_ / "missing", manifest_, true, true);
}

TEST_F(CleaningTest, TemporariesGoAndSharedFilesGetAPrivateCopy) {
  const fs::path vault = temp_ / "vault";
  fs::create_directories(vault);
  std::ofstream(vault / "blob") << "game file";
  fs::create_directories(game_ / "data");
  fs::create_hard_link(vault / "blob", game_ / "data" / "linked.pak");
  make_entry(game_ / "single.pak", Kind::kFile, outside_);
  make_entry(game_ / "twin_a.pak", Kind::kReadOnly, outside_);
  fs::create_hard_link(game_ / "twin_a.pak", game_ / "twin_b.pak");
  make_entry(game_ / "data" / "ui" / "a.png.quor-tmp", Kind::kFile, outside_);
  make_entry(game_ / "data" / "linked.pak.quor-tmp", Kind::kFile, outside_);
  make_entry(game_ / "data" / "ui" / "a.png.QUOR-TMP", Kind::kFile, outside_);
  make_entry(game_ / "pipe", Kind::kFifo, outside_);
  make_entry(game_ / "outside.pak", Kind::kLinkToOutsideFile, outside_);
  fs::create_hard_link(outside_ / "keep.pak", temp_ / "outside_twin.pak");
  const auto inode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
  };
  const ino_t single = inode(game_ / "single.pak");

  EXPECT_EQ(clean_temp_leftovers(game_), 2u);  // one of the twins is enough for both

  EXPECT_EQ(snapshot(game_), (std::map<std::string, std::string>{
                                 {"data", "<dir>"},
                                 {"data/linked.pak", "game file"},
                                 {"data/ui", "<dir>"},
                                 {"data/ui/a.png.QUOR-TMP", "a.png.QUOR-TMP"},
                                 {"single.pak", "single.pak"},
                                 {"twin_a.pak", "read only"},
                                 {"twin_b.pak", "read only"},
                                 {"pipe", "<other>"},
                                 {"outside.pak", "<link>"},
                             }));
  EXPECT_EQ(fs::hard_link_count(game_ / "data" / "linked.pak"), 1u);
  EXPECT_EQ(fs::hard_link_count(vault / "blob"), 1u);
  EXPECT_EQ(snapshot(vault), (std::map<std::string, std::string>{{"blob", "game file"}}));
  for (const char* twin : {"twin_a.pak", "twin_b.pak"}) {
    // One of them is the copy, made with the same permissions.
    EXPECT_EQ(fs::hard_link_count(game_ / twin), 1u);
    EXPECT_EQ(fs::status(game_ / twin).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  EXPECT_EQ(inode(game_ / "single.pak"), single);
  EXPECT_EQ(fs::hard_link_count(outside_ / "keep.pak"), 2u);  // a link is never followed

  // Nothing shared is left, so a second sweep copies nothing.
  EXPECT_EQ(clean_temp_leftovers(game_), 0u);
  EXPECT_EQ(clean_temp_leftovers(temp_ / "missing"), 0u);
}

TEST_F(CleaningTest, AFileThatCannotBeCopiedKeepsItsLink) {
  std::ofstream(temp_ / "blob") << "game file";
  fs::create_hard_link(temp_ / "blob", game_ / "linked.pak");
  {
    gamefiles::ScopedFileFault full(gamefiles::FileOp::kCreate, game_ / "linked.pak.quor-tmp",
                                    ENOSPC);
    EXPECT_EQ(clean_temp_leftovers(game_), 0u);
  }
  EXPECT_EQ(fs::hard_link_count(game_ / "linked.pak"), 2u);
  EXPECT_EQ(snapshot(game_), (std::map<std::string, std::string>{{"linked.pak", "game file"}}));
}

}  // namespace
}  // namespace qz::patch
