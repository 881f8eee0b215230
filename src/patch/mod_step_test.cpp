#include "patch/mod_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core_test_fixture.h"
#include "app/patcher_state.h"
#include "base/hash.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/root_dir_testing.h"
#include "gamefiles/vault.h"
#include "mods/application_record.h"
#include "mods/mods_test_fixture.h"
#include "mods/test_media.h"
#include "patch/root_file_target.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::patch {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::map<std::string, std::string> kManifest = {
    {"data/ui/logo.png", "1111111111111111111111111111111111111111"},
    {"data/ui/title.png", "2222222222222222222222222222222222222222"},
    {"bin/game.exe", "3333333333333333333333333333333333333333"},
};

std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The blob name the mod step gives a PNG that stands for `path`.
std::string png_blob(const std::string& path, const Bytes& png) {
  auto clean = mods::sanitize_mod_file(path, gamefiles::ModdableKind::kData, png);
  EXPECT_TRUE(clean) << clean.error();
  return to_hex(sha1(*clean));
}

TEST(ModArchiveName, OnlyATarSuffixAfterTheFirstCharacter) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"x.tar", true},   {"a.b.tar", true}, {"..tar", true},       {"x.tar.disabled", false},
      {".tar", false},   {"x.TAR", false},  {"x.tar.part", false}, {"tar", false},
      {"x.tarx", false}, {"..", false},     {"", false},           {"x.", false},
  };
  for (const auto& [name, archive] : cases)
    EXPECT_EQ(is_mod_archive_name(name), archive) << name;
}

class ModStepTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(mods_); }

  void archive(const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& files) {
    test::write_file(mods_ / name, mods::testing::tar_archive_of(files));
  }

  std::map<std::string, std::string> vault_files() {
    if (!fs::exists(state_.vault_dir))
      return {};
    return mods::testing::contents(state_.vault_dir);
  }

  TempDir dir_;
  fs::path mods_ = dir_ / "Mods";
  app::PatcherState state_ = app::new_patcher_state(dir_.path(),
                                                    dir_.path(),
                                                    nullptr,
                                                    app::testing::open_store(dir_.path()));
};

TEST_F(ModStepTest, ListsArchivesSortedByName) {
  for (const char* name : {"b.tar", "a.tar", "C.tar", "x.tar.disabled", ".tar", "y.TAR", "z.txt"})
    test::write_file(mods_ / name, "");
  fs::create_directory(mods_ / "dir.tar");
  EXPECT_EQ(list_mod_archives(mods_),
            (std::vector<std::string>{"C.tar", "a.tar", "b.tar", "dir.tar"}));
  EXPECT_EQ(list_mod_archives(dir_ / "missing"), std::vector<std::string>{});
}

TEST_F(ModStepTest, TheLaterArchiveInNameOrderWinsAndBrokenOnesAreSkipped) {
  const Bytes first = test::make_png(3, 2, 1);
  const Bytes second = test::make_png(2, 3, 2);
  const Bytes title = test::make_png(1, 1, 3);
  const Bytes ignored = test::make_png(4, 4, 4);
  // Written in the opposite order, so a listing in creation order would give the other winner.
  archive("b.tar", {{"data/ui/logo.png", as_text(second)}});
  archive("a.tar", {{"Data/UI/Logo.PNG", as_text(first)}, {"data/ui/title.png", as_text(title)}});
  archive("c.tar.disabled", {{"data/ui/logo.png", as_text(ignored)}});
  archive("d.TAR", {{"data/ui/logo.png", as_text(ignored)}});
  // Skipped without a word: not a tar, a file the manifest forbids, a folder, a FIFO, a link.
  test::write_file(mods_ / "e.tar", "this is no tar archive, only text that goes on and on");
  archive("f.tar", {{"bin/game.exe", as_text(ignored)}});
  fs::create_directory(mods_ / "g.tar");
  ASSERT_EQ(::mkfifo((mods_ / "h.tar").c_str(), 0600), 0);
  fs::create_symlink(mods_ / "a.tar", mods_ / "i.tar");

  const mods::ModOverrides table = apply_mods(state_, mods_, kManifest);
  EXPECT_EQ(table,
            (mods::ModOverrides{{"data/ui/logo.png", png_blob("data/ui/logo.png", second)},
                                {"data/ui/title.png", png_blob("data/ui/title.png", title)}}));
  // Both archives' blobs are in the vault; nothing of the skipped ones is.
  const auto vault = vault_files();
  EXPECT_TRUE(vault.contains(png_blob("data/ui/logo.png", first)));
  EXPECT_TRUE(vault.contains(png_blob("data/ui/logo.png", second)));
  EXPECT_FALSE(vault.contains(png_blob("data/ui/logo.png", ignored)));
  EXPECT_EQ(vault.size(), 3u);
}

TEST_F(ModStepTest, AUsableApplicationRecordSparesTheArchiveAndAnUnusableOneIsRedone) {
  const Bytes logo = test::make_png(3, 3, 5);
  archive("m.tar", {{"data/ui/logo.png", as_text(logo)}});
  const std::string blob = png_blob("data/ui/logo.png", logo);
  ASSERT_EQ(apply_mods(state_, mods_, kManifest), (mods::ModOverrides{{"data/ui/logo.png", blob}}));

  // The record is what the next run reads: make it say something else, over a blob the vault
  // holds, and the next run takes the record's table without opening the archive's content.
  const std::string archive_sha1 = to_hex(sha1(test::read_file_bytes(mods_ / "m.tar")));
  const mods::ManifestPathIndex index(kManifest);
  ASSERT_TRUE(mods::store_application_record(state_.mods, archive_sha1, index.paths_digest(),
                                             {{"data/ui/title.png", blob}}));
  EXPECT_EQ(apply_mods(state_, mods_, kManifest),
            (mods::ModOverrides{{"data/ui/title.png", blob}}));

  // Without its blob the record is unusable: the archive is applied again and recorded anew.
  fs::remove(state_.vault_dir / blob);
  EXPECT_EQ(apply_mods(state_, mods_, kManifest), (mods::ModOverrides{{"data/ui/logo.png", blob}}));
  EXPECT_TRUE(fs::exists(state_.vault_dir / blob));
  EXPECT_EQ(mods::read_application_record(state_.mods, archive_sha1, index.paths_digest(),
                                          state_.vault_dir),
            (mods::ModOverrides{{"data/ui/logo.png", blob}}));

  // A manifest with another path list does not use that record.
  auto other = kManifest;
  other["data/ui/new.png"] = "4444444444444444444444444444444444444444";
  EXPECT_EQ(apply_mods(state_, mods_, other), (mods::ModOverrides{{"data/ui/logo.png", blob}}));
}

TEST_F(ModStepTest, ACancelEndsTheStepBetweenEntriesAndRecordsNothing) {
  const Bytes logo = test::make_png(3, 3, 6);
  const Bytes title = test::make_png(2, 2, 7);
  archive("a.tar", {{"data/ui/logo.png", as_text(logo)}, {"data/ui/title.png", as_text(title)}});
  archive("b.tar", {{"data/ui/title.png", as_text(logo)}});
  // The run is cancelled while the first archive is being applied, after its first entry.
  auto cancelled = [this] { return !vault_files().empty(); };
  EXPECT_EQ(apply_mods(state_, mods_, kManifest, cancelled), mods::ModOverrides{});
  EXPECT_EQ(vault_files().size(), 1u);
  const mods::ManifestPathIndex index(kManifest);
  const std::string archive_sha1 = to_hex(sha1(test::read_file_bytes(mods_ / "a.tar")));
  EXPECT_EQ(mods::read_application_record(state_.mods, archive_sha1, index.paths_digest(),
                                          state_.vault_dir),
            std::nullopt)
      << "a cut application is no record";

  // The next run applies both archives whole.
  EXPECT_EQ(apply_mods(state_, mods_, kManifest),
            (mods::ModOverrides{{"data/ui/logo.png", png_blob("data/ui/logo.png", logo)},
                                {"data/ui/title.png", png_blob("data/ui/title.png", logo)}}));
}

TEST(OverlayFileHashes, ReplacesOnlyPathsTheBaseHolds) {
  const std::map<std::string, std::string> base = {{"a", "1"}, {"b", "2"}, {"C", "3"}};
  EXPECT_EQ(overlay_file_hashes(base, {{"b", "x"}, {"c", "y"}, {"zzz", "w"}}),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}, {"C", "3"}}));
  EXPECT_EQ(overlay_file_hashes(base, {}), base);
  EXPECT_EQ(overlay_file_hashes({}, {{"a", "x"}}), (std::map<std::string, std::string>{}));
}

// The vault's two writers, the mod step and the downloads that finalisation awaits, name a blob
// in one way: both keep a blob already there and both fail as its link fails.
Result<void> download_blob(const fs::path& vault_dir,
                           const std::string& blob,
                           std::string_view bytes) {
  auto vault = gamefiles::RootDir::open(vault_dir);
  if (!vault)
    return fail(vault.error().text);
  auto target =
      RootFileTarget::create(*vault, blob, blob + ".qztmp", RootFileTarget::Commit::kKeepExisting);
  if (!target)
    return fail(target.error().text);
  if (Result<void> appended =
          target->append({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      !appended)
    return appended;
  return target->commit();
}

TEST_F(ModStepTest, ItAndADownloadKeepAnExistingBlobOfAnotherSizeAndLeaveNoTemporary) {
  const Bytes logo = test::make_png(3, 2, 7);
  const std::string blob = png_blob("data/ui/logo.png", logo);
  fs::create_directories(state_.vault_dir);
  test::write_file(state_.vault_dir / blob, "kept");

  archive("m.tar", {{"data/ui/logo.png", as_text(logo)}});
  EXPECT_EQ(apply_mods(state_, mods_, kManifest), (mods::ModOverrides{{"data/ui/logo.png", blob}}));
  EXPECT_EQ(test::read_file(state_.vault_dir / blob), "kept") << "the mod step kept it";
  ASSERT_TRUE(download_blob(state_.vault_dir, blob, "the downloaded bytes, longer than these"));
  EXPECT_EQ(test::read_file(state_.vault_dir / blob), "kept") << "the download kept it";
  EXPECT_EQ(test::names_in(state_.vault_dir), std::vector<std::string>{blob});
}

TEST_F(ModStepTest, ItsBlobWriterAndADownloadFailAsTheBlobsLinkFailsAndLeaveNothing) {
  const std::string blob(40, 'a');
  fs::create_directories(state_.vault_dir);
  gamefiles::ScopedFileFault fault(gamefiles::FileOp::kLink, state_.vault_dir / blob, EACCES);
  const auto vault = gamefiles::RootDir::open(state_.vault_dir).value();
  const std::string bytes = "the blob's bytes";

  const gamefiles::OsResult<void> put = gamefiles::put_if_absent(
      vault, blob, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_EQ(put ? "" : put.error().text, "Permission denied (os error 13)");
  const Result<void> downloaded = download_blob(state_.vault_dir, blob, bytes);
  EXPECT_EQ(downloaded ? "" : downloaded.error(), "Permission denied (os error 13)");
  EXPECT_EQ(fault.hits(), 2u);
  EXPECT_TRUE(fs::is_empty(state_.vault_dir));
}

}  // namespace
}  // namespace qz::patch
