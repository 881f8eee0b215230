#include "patch/skip_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gamefiles/manifest.h"
#include "gamefiles/vault.h"
#include "gamefiles/vault_refs.h"
#include "gamefiles/vfs_map.h"
#include "patch/testing/sealed_manifest.h"
#include "patch/testing/test_run.h"
#include "testing/files.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using gamefiles::RawEntry;
using gamefiles::RawManifest;
using testing::read_vfs_map_file;

const std::vector<std::string> kSkipStatuses = {"Skipping patch (dev channel)...", "Ready"};
const std::vector<std::string> kSkipLog = {"@", "k", "t"};

RawEntry encrypted(std::string k, std::string o, std::string e) {
  return RawEntry{RawEntry::Encrypted{std::move(k), std::move(o), std::move(e)}};
}

class SkipPathTest : public testing::TestRunFixture {
 protected:
  // A developer channel that skips patching; its path has blanks around it, which the address
  // leaves out.
  static app::ChannelArg dev_channel() {
    return app::ChannelArg{
        .path = " dev/beta.qzc ", .name = "Beta", .noPatch = true, .skipPatch = true};
  }

  void serve_skip_manifest(const RawManifest& manifest) {
    fs::create_directories(served_ / "skip-manifests" / "dev");
    test::write_file(served_ / "skip-manifests" / "dev" / "beta.qzc",
                     testing::seal_manifest(manifest));
  }

  fs::path map_path() { return gamefiles::vfs_map_path(state_, dev_channel()); }
  fs::path game_dir() { return base_ / "Quor-Beta"; }

  std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const auto& served : service_->requests())
      paths.push_back(served.path);
    return paths;
  }

  // Runs the skip path and checks what every run of it shows: its two statuses, the check log
  // of only "k", and the game directory's leftover temporary swept.
  void run_and_expect_ready() {
    fs::create_directories(game_dir() / "data");
    test::write_file(game_dir() / "data" / "a.bin.quor-tmp", "half");
    PatchRun& run = start_run(dev_channel());
    run_skip_path(run);
    EXPECT_EQ(statuses(messages()), kSkipStatuses);
    EXPECT_EQ(check_log_lines(), kSkipLog);
    EXPECT_FALSE(fs::exists(game_dir() / "data" / "a.bin.quor-tmp"));
  }
};

TEST_F(SkipPathTest, AManifestThatCannotBeHadLeavesTheOldMapAndStillEndsReady) {
  struct Case {
    std::string name;
    std::string body;    // the served manifest's bytes; "-" for none
    std::string faults;  // the service's fault table
    bool unreachable = false;
  };
  const std::string path = "/skip-manifests/dev/beta.qzc";
  const std::vector<Case> cases = {
      {"not found", "-", "{}"},
      {"server error", "x", R"({")" + path + R"(": {"statuses": [500]}})"},
      {"garbled", std::string(200, 'g'), "{}"},
      {"too short", "abc", "{}"},
      {"endless", "-", R"({")" + path + R"(": {"endless": true}})"},
      {"unreachable", "-", "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(served_ / "skip-manifests");
    if (c.body != "-") {
      fs::create_directories(served_ / "skip-manifests" / "dev");
      test::write_file(served_ / "skip-manifests" / "dev" / "beta.qzc", c.body);
    }
    service_->set_faults(c.faults);
    state_.skip_manifest_base_url =
        Scrambled::of(c.unreachable ? "http://127.0.0.1:9" : service_->url("/skip-manifests"));
    test::write_file(map_path(), "the map of an earlier run");

    run_and_expect_ready();
    EXPECT_EQ(test::read_file(map_path()), "the map of an earlier run");
  }
}

TEST_F(SkipPathTest, MapsEveryEncryptedFileWhoseBlobIsInTheVaultOrCanBeFetched) {
  const std::string present = in_vault("present bytes");
  const std::string missing = serve("missing bytes");
  const std::string failing = testing::sha1_hex("never served");
  const std::string long_name = std::string(41, 'a');
  test::write_file(state_.vault_dir / long_name, "a blob under a name of 41 digits");
  const std::string plain = serve("a plain file");
  serve_skip_manifest(RawManifest{.version = 7,
                                  .files = {
                                      {"Data\\Enc\\Present.BIN", encrypted("k1", "o1", present)},
                                      {"data/enc/missing.bin", encrypted("k2", "o2", missing)},
                                      {"data/enc/failing.bin", encrypted("k3", "o3", failing)},
                                      {"data/enc/long.bin", encrypted("k4", "o4", long_name)},
                                      {"data/enc/escape.bin", encrypted("k5", "o5", "../outside")},
                                      {"data/plain.bin", RawEntry{RawEntry::Plain{plain}}},
                                  }});
  // The channel has a record from an earlier full run.
  gamefiles::VaultRefs before;
  gamefiles::add_vault_ref(before, testing::sha1_hex("an older blob"));
  gamefiles::save_vault_refs(state_.verification, "Quor-Beta", before);

  run_and_expect_ready();

  std::optional<gamefiles::VfsMap> map = read_vfs_map_file(map_path());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->root, state_.vault_dir.string());
  EXPECT_TRUE(map->dev_skip);
  const gamefiles::VfsEntries expected = {
      {"data/enc/present.bin", gamefiles::VfsEncrypted{"k1", "o1", present}},
      {"data/enc/missing.bin", gamefiles::VfsEncrypted{"k2", "o2", missing}},
      {"data/enc/long.bin", gamefiles::VfsEncrypted{"k4", "o4", long_name}},
  };
  EXPECT_EQ(map->entries, expected);

  // Only the missing blobs were asked for, one a request; the unsafe name never reached a file
  // or the service.
  EXPECT_EQ(requested_paths(),
            (std::vector<std::string>{"/skip-manifests/dev/beta.qzc", "/single/" + failing,
                                      "/single/" + missing}));
  EXPECT_EQ(test::read_file(state_.vault_dir / missing), "missing bytes");
  EXPECT_FALSE(fs::exists(state_.vault_dir / failing));
  EXPECT_FALSE(fs::exists(state_.vault_dir.parent_path() / "outside"));

  // The record grew by the two blobs of 40 digits; the name of 41 gives none.
  std::optional<gamefiles::VaultRefs> after =
      gamefiles::load_vault_refs(state_.verification, "Quor-Beta");
  ASSERT_TRUE(after);
  gamefiles::VaultRefs grown = before;
  gamefiles::add_vault_ref(grown, present);
  gamefiles::add_vault_ref(grown, missing);
  EXPECT_EQ(*after, grown);
}

TEST_F(SkipPathTest, AChannelWithoutAReferenceRecordGetsNone) {
  const std::string present = in_vault("present bytes");
  serve_skip_manifest(
      RawManifest{.version = 1, .files = {{"data/enc/a.bin", encrypted("k", "o", present)}}});

  run_and_expect_ready();

  ASSERT_TRUE(read_vfs_map_file(map_path()));
  EXPECT_EQ(gamefiles::load_vault_refs(state_.verification, "Quor-Beta"), std::nullopt);
}

TEST_F(SkipPathTest, AManifestWithoutEncryptedFilesGivesAnEmptyMapFlaggedDevSkip) {
  test::write_file(map_path(), "the map of an earlier run");
  serve_skip_manifest(
      RawManifest{.version = 3,
                  .files = {{"data/plain.bin", RawEntry{RawEntry::Plain{std::string(40, 'b')}}}}});

  run_and_expect_ready();

  EXPECT_EQ(fs::file_size(map_path()), 17 + state_.vault_dir.string().size());
  std::optional<gamefiles::VfsMap> map = read_vfs_map_file(map_path());
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->entries.empty());
  EXPECT_TRUE(map->dev_skip);
  // Nothing but the manifest was asked for.
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/skip-manifests/dev/beta.qzc"});
}

}  // namespace
}  // namespace qz::patch
