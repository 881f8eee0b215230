#include "mods/edited_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "gamefiles/root_dir_testing.h"
#include "mods/mods_test_fixture.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using testing::Files;
using testing::make_files;
using testing::sha1_hex;

class EditedFilesTest : public testing::GameEditsTest {
 protected:
  Answer scan(const app::ChannelArg& channel = app::public_channel()) {
    return call("scan_edited_files_cmd", json{{"channel", channel_json(channel)}});
  }

  const app::ChannelArg ptr{.path = "ptr/manifest.qzc", .name = "PTR"};
  const std::vector<json> in_and_out = {"scanning_mods", "idle"};
};

TEST_F(EditedFilesTest, ReportsChangedAndAddedModdableFilesOnly) {
  TempDir outside;
  make_files(outside.path(), {{"x.png", "outside"}});
  make_files(game, {
                       {"data/ui/same.png", "same"},
                       {"Data/UI/Case.PNG", "case"},
                       {"data/ui/CHANGED.png", "changed!"},
                       {"data/ui/mod.png", "a mod's file"},
                       {"data/ui/added.PNG", "added"},
                       {"data/ui/a/b", "1"},
                       {"data/ui/a/c", "22"},
                       {"data/ui/a/b.png", "333"},
                       {"data/ui/twin.png", "twin"},
                       {std::string("data/ui/\xff.png"), "not UTF-8"},
                       {"data/ui/back\\slash.png", "back"},
                       {"sound/new.wav", "new sound"},
                       {"data/ui/x.png.quor-tmp", "a leftover"},
                       {"data/ui/same.png.quor-tmp", "a leftover of a known file"},
                       {"data/x.pak", "not moddable"},
                       {"script/main.lua", "changed script"},
                       {"script/new.lua", "added script"},
                       {"settings/settings.toml", "mine"},
                       {"screenshot/shot.png", "mine"},
                       {"bin/game.exe", "changed"},
                   });
  fs::create_directory_symlink(outside.path(), game / "data/ui/linked");
  fs::create_symlink(outside / "x.png", game / "data/ui/link.png");
  make_files(vault, {{sha1_hex("a mod's file"), "a mod's file"}});
  record_patch_run(app::public_channel(), {
                                              {"data/ui/same.png", sha1_hex("same")},
                                              {"data/ui/case.png", sha1_hex("case")},
                                              {"data/ui/Changed.png", sha1_hex("as shipped")},
                                              {"data/ui/mod.png", sha1_hex("as shipped")},
                                              // Case twins: the bytewise-smaller one is compared.
                                              {"data/ui/Twin.png", sha1_hex("other")},
                                              {"data/ui/twin.png", sha1_hex("twin")},
                                              {"data/x.pak", sha1_hex("shipped")},
                                              {"script/main.lua", sha1_hex("shipped")},
                                              {"settings/settings.toml", sha1_hex("shipped")},
                                              {"bin/game.exe", sha1_hex("shipped")},
                                              {"data/ui/linked/x.png", sha1_hex("shipped")},
                                          });

  EXPECT_EQ(scan(),
            resolved(json::array({
                {{"rel_path", "data/ui/Changed.png"}, {"size", 8}, {"in_manifest", true}},
                {{"rel_path", "data/ui/Twin.png"}, {"size", 4}, {"in_manifest", true}},
                {{"rel_path", "data/ui/a/b"}, {"size", 1}, {"in_manifest", false}},
                {{"rel_path", "data/ui/a/b.png"}, {"size", 3}, {"in_manifest", false}},
                {{"rel_path", "data/ui/a/c"}, {"size", 2}, {"in_manifest", false}},
                {{"rel_path", "data/ui/added.PNG"}, {"size", 5}, {"in_manifest", false}},
                {{"rel_path", "data/ui/back/slash.png"}, {"size", 4}, {"in_manifest", false}},
                {{"rel_path", "data/ui/\xef\xbf\xbd.png"}, {"size", 9}, {"in_manifest", false}},
                {{"rel_path", "sound/new.wav"}, {"size", 9}, {"in_manifest", false}},
            })));
  EXPECT_EQ(new_busy_events(), in_and_out);
  EXPECT_EQ(managed<app::AppState>().busy->get(), app::BusyState::kIdle);
}

// Only a file the manifest names can be packaged; the answer says which those are.
TEST_F(EditedFilesTest, TheAnswerIsAnArrayOfRelPathSizeAndInManifest) {
  make_files(game, {{"data/ui/a.png", "edited"}, {"data/ui/new.png", "new"}});
  record_patch_run(app::public_channel(), {{"data/ui/a.png", sha1_hex("shipped")}});
  auto answer =
      begin("scan_edited_files_cmd", json{{"channel", channel_json(app::public_channel())}})
          ->wait(std::chrono::minutes(2));
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->text, R"([{"rel_path":"data/ui/a.png","size":6,"in_manifest":true},)"
                          R"({"rel_path":"data/ui/new.png","size":3,"in_manifest":false}])");
}

TEST_F(EditedFilesTest, OnlyTheLastRunsChannelCanBeScanned) {
  make_files(game, {{"data/ui/a.png", "edited"}});
  make_files(dir / "Quor-PTR", {{"data/ui/a.png", "edited"}});
  const Answer not_patched = rejected("This channel hasn't been patched yet.");

  EXPECT_EQ(scan(), not_patched) << "before any run";
  record_patch_run(ptr, {{"data/ui/a.png", sha1_hex("shipped")}});
  EXPECT_EQ(scan(), not_patched) << "after a run of another channel";
  EXPECT_EQ(
      scan(ptr),
      resolved(json::array({{{"rel_path", "data/ui/a.png"}, {"size", 6}, {"in_manifest", true}}})));
  record_patch_run(app::public_channel(), {{"data/ui/a.png", sha1_hex("edited")}});
  EXPECT_EQ(scan(ptr), not_patched);
  EXPECT_EQ(scan(), resolved(json::array())) << "an unchanged game directory";
  EXPECT_EQ(new_busy_events(),
            std::vector<json>({"scanning_mods", "idle", "scanning_mods", "idle", "scanning_mods",
                               "idle", "scanning_mods", "idle", "scanning_mods", "idle"}));

  fs::remove_all(game);
  EXPECT_EQ(scan(), resolved(json::array())) << "a game directory that is not there";
}

// A file the manifest names that cannot be read is left out, and nothing waits on a FIFO.
TEST_F(EditedFilesTest, FilesThatCannotBeHashedAreLeftOut) {
  make_files(game, {{"data/ui/locked.png", "edited"},
                    {"data/ui/pipe.png", "<fifo>"},
                    {"data/ui/new_pipe.png", "<fifo>"}});
  record_patch_run(app::public_channel(), {{"data/ui/locked.png", sha1_hex("shipped")},
                                           {"data/ui/pipe.png", sha1_hex("shipped")}});
  gamefiles::ScopedFileFault locked(gamefiles::FileOp::kOpenRead, game / "data/ui/locked.png",
                                    EACCES);
  const auto started = std::chrono::steady_clock::now();
  // A FIFO the manifest does not name is reported by name, unopened.
  EXPECT_EQ(scan(),
            resolved(json::array(
                {{{"rel_path", "data/ui/new_pipe.png"}, {"size", 0}, {"in_manifest", false}}})));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(locked.hits(), 1u);
}

TEST_F(EditedFilesTest, ABusyLauncherRefusesAndSendsNothing) {
  record_patch_run(app::public_channel(), {});
  for (app::BusyState busy : {app::BusyState::kPatching, app::BusyState::kPackagingMod,
                              app::BusyState::kScanningMods, app::BusyState::kLaunching}) {
    managed<app::AppState>().busy->set(busy);
    EXPECT_EQ(scan(), rejected("App is busy"));
    EXPECT_EQ(managed<app::AppState>().busy->get(), busy);
  }
  EXPECT_TRUE(new_busy_events().empty());
  managed<app::AppState>().busy->set(app::BusyState::kCheckingForUpdates);
  EXPECT_EQ(scan(), resolved(json::array()));
  EXPECT_EQ(new_busy_events(), in_and_out);
}

TEST_F(EditedFilesTest, AScanTheRuntimeDropsFailsWithItsTextAndLeavesTheGuard) {
  record_patch_run(app::public_channel(), {});
  Runtime stopped({.workers = 1, .blocking_threads = 1});
  stopped.shutdown();
  auto scanned = scan_edited_files_cmd(app, managed<app::PatcherState>(), managed<app::AppState>(),
                                       app::public_channel(), stopped);
  EXPECT_EQ(scanned,
            Result<std::vector<EditedFile>>(fail("task dropped: the runtime is shutting down")));
  EXPECT_EQ(new_busy_events(), in_and_out);
}

}  // namespace
}  // namespace qz::mods
