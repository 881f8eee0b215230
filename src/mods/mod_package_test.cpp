/*
 * Drives packaging by the command's name with JSON arguments, and calls write_mod_package directly
 * where a write has to fail. The fixture lays out good and bad game files and records a hash map
 * that names them, so each refusal is reached by the check meant for it. The tests then compare
 * the answer, the busy events sent since they were last taken, and what is in the Mods folder.
 */
#include "mods/mod_package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <vector>

#include "mods/mod_apply.h"
#include "mods/mods_test_fixture.h"
#include "mods/test_media.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using testing::contents;
using testing::Files;
using testing::make_files;
using Paths = std::vector<std::string>;

std::string text_of(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

const std::string kPng = text_of(test::make_png(4, 4, 1));
const std::string kOtherPng = text_of(test::make_png(4, 4, 2));
const std::string kWav = text_of(test::make_wav(64));
// 100 and 101 bytes: the first fills the name field, the second needs a long-name entry.
const std::string kPath100 = "data/ui/" + std::string(88, 'n') + ".png";
// With "data/ui/" (8) and ".png" (4), the lengths are 8 + 88 + 4 = 100 and 8 + 89 + 4 = 101.
const std::string kPath101 = "data/ui/" + std::string(89, 'l') + ".png";

class ModPackageTest : public testing::GameEditsTest {
 protected:
  ModPackageTest() {
    make_files(outside.path(), {{"secret.png", kPng}});
    // The odd entries each fail a different check: "sound/bad.wav" holds a PNG and so fails as a
    // WAV, "data/ui/big.png" is one byte over the size limit, and "data/ui/pipe.png" is refused as
    // not a regular file.
    make_files(game, {
                         {"data/ui/a.png", kPng},
                         {"data/ui/b.png", kOtherPng},
                         {"sound/c.wav", kWav},
                         {kPath100, kOtherPng},
                         {kPath101, kPng},
                         {"data/ui/bad.png", "not a picture"},
                         {"sound/bad.wav", kPng},
                         {"data/ui/big.png", std::string(kModFileSizeLimit + 1, 'x')},
                         {"script/main.lua", "print(1)"},
                         {"data/ui/pipe.png", "<fifo>"},
                     });
    // Both links lead to a real PNG outside the game directory, so a refusal is due to the link
    // and not to absent or broken content. One link is the file itself, the other a directory on
    // the way to it.
    fs::create_symlink(outside / "secret.png", game / "data/ui/link.png");
    fs::create_directory_symlink(outside.path(), game / "data/ui/linked");
    // Paths that must be refused are listed too, even a missing file and one with "..", because
    // the manifest check comes first and would hide the later ones. Packaging asks only whether a
    // key exists, so the values are filler.
    app::FileHashMap hashes;
    for (const std::string& path :
         Paths{"data/ui/a.png", "data/ui/b.png", "sound/c.wav", kPath100, kPath101,
               "data/ui/bad.png", "sound/bad.wav", "data/ui/big.png", "script/main.lua",
               "data/ui/pipe.png", "data/ui/link.png", "data/ui/linked/secret.png",
               "data/ui/missing.png", "data/ui/../../../etc/passwd"})
      hashes[path] = std::string(40, '0');
    record_patch_run(app::public_channel(), hashes);
  }

  Answer package(const Paths& selected,
                 const std::string& name,
                 const app::ChannelArg& channel = app::public_channel()) {
    return call(
        "package_mod_cmd",
        json{{"selectedPaths", selected}, {"modName", name}, {"channel", channel_json(channel)}});
  }

  TempDir outside;
  const std::vector<json> in_and_out = {"packaging_mod", "idle"};
};

// The selection puts both sides of the name-field limit into one archive, and two separate readers
// must list the same order and give back the same bytes.
TEST_F(ModPackageTest, TheArchiveHoldsTheFilesAsGnuTarAndBsdtarReadThem) {
  const Paths selected = {"data/ui/a.png", "sound/c.wav", kPath100, kPath101};
  EXPECT_EQ(package(selected, "My Mod!"), resolved((mods / "My Mod.tar").string()));
  EXPECT_EQ(new_busy_events(), in_and_out);
  EXPECT_EQ(managed<app::AppState>().busy->get(), app::BusyState::kIdle);
  EXPECT_EQ(test::names_in(mods), Paths{"My Mod.tar"}) << "no temporary left";

  const std::string archive = test::shell_quote(mods / "My Mod.tar");
  for (const std::string tool : {"tar", "bsdtar"}) {
    SCOPED_TRACE(tool);
    const auto listed = test::run_command(tool + " -tf " + archive);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "data/ui/a.png\nsound/c.wav\n" + kPath100 + "\n" + kPath101 + "\n");
    TempDir out;
    test::run_or_throw(tool + " -xf " + archive + " -C " + test::shell_quote(out.path()));
    for (const std::string& path : selected)
      EXPECT_EQ(test::read_file(out / path), test::read_file(game / path)) << path;
  }

  // The mod step takes every packaged file.
  const ManifestPathIndex index(managed<app::PatcherState>().last_patched_hashes->get()->hashes);
  auto table =
      apply_mod_archive(UniqueFd(::open((mods / "My Mod.tar").c_str(), O_RDONLY)), index, vault);
  ASSERT_TRUE(table) << table.error();
  std::set<std::string> applied;
  for (const auto& [path, blob] : *table)
    applied.insert(path);
  EXPECT_EQ(applied, std::set<std::string>(selected.begin(), selected.end()));
}

TEST_F(ModPackageTest, TheNameIsSanitisedAndAnEmptySelectionGivesAnEmptyArchive) {
  struct Case {
    std::string name;
    Paths selected;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"!!!", {}, "unnamed_mod.tar"},
      {"", {}, "unnamed_mod.tar"},
      {"../../x", {}, "x.tar"},
      {"../../x", {"data/ui/b.png"}, "x.tar"},  // replaces the archive of the same name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(package(c.selected, c.name), resolved((mods / c.file).string()));
    EXPECT_EQ(new_busy_events(), in_and_out);
  }
  EXPECT_EQ(test::names_in(mods), (Paths{"unnamed_mod.tar", "x.tar"}));
  // An empty tar is just its two zero blocks, 2 * 512 = 1024 bytes.
  EXPECT_EQ(test::read_file(mods / "unnamed_mod.tar"), std::string(1024, '\0'));
  EXPECT_EQ(test::output_of("tar -tf " + test::shell_quote(mods / "x.tar")), "data/ui/b.png\n");
}

// Every refusal, the mod step's among them, comes before anything is written: the earlier archive
// stays as it was and no temporary is left.
TEST_F(ModPackageTest, ARefusedSelectionKeepsTheEarlierArchive) {
  const Files before = {{"m.tar", "the earlier archive"}};
  make_files(mods, before);
  struct Case {
    Paths selected;
    std::string error;
  };
  // The manifest lookup is exact, so "Data/UI/a.png" is refused although "data/ui/a.png" is
  // listed. The NUL case passes the length 14, 13 characters and the NUL, to keep the NUL in the
  // path.
  const std::vector<Case> cases = {
      {{"Data/UI/a.png"}, "File 'Data/UI/a.png' is not in the manifest, cannot package"},
      {{""}, "File '' is not in the manifest, cannot package"},
      {{"../x"}, "File '../x' is not in the manifest, cannot package"},
      {{"/etc/passwd"}, "File '/etc/passwd' is not in the manifest, cannot package"},
      {{std::string("data/ui/a.png\0", 14)},
       "File 'data/ui/a.png" + std::string(1, '\0') + "' is not in the manifest, cannot package"},
      {{"script/main.lua"}, "File 'script/main.lua' is not moddable, cannot package"},
      // The first failing path ends the command, here the third of five.
      {{"data/ui/a.png", "data/ui/b.png", "script/main.lua", "sound/c.wav", "nope.png"},
       "File 'script/main.lua' is not moddable, cannot package"},
      {{"data/ui/missing.png"},
       "Failed to read data/ui/missing.png: No such file or directory (os error 2)"},
      {{"data/ui/pipe.png"}, "Failed to read data/ui/pipe.png: not a regular file"},
      {{"data/ui/link.png"},
       "Failed to read data/ui/link.png: Too many levels of symbolic links (os error 40)"},
      {{"data/ui/linked/secret.png"},
       "Failed to read data/ui/linked/secret.png: Too many levels of symbolic links (os error "
       "40)"},
      {{"data/ui/../../../etc/passwd"},
       R"(Failed to read data/ui/../../../etc/passwd: unsafe path "data/ui/../../../etc/passwd": "." and ".." are not allowed)"},
      // What the mod step would refuse is not packaged.
      {{"data/ui/a.png", "data/ui/big.png"},
       "file 'data/ui/big.png' is 2097153 bytes, exceeds 2097152 byte limit"},
      {{"data/ui/bad.png"}, "failed to sanitize 'data/ui/bad.png': Invalid PNG: Not a PNG file"},
      {{"sound/bad.wav"},
       "failed to sanitize 'sound/bad.wav': Invalid WAV: Ill-formed WAVE file: no RIFF tag found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(package(c.selected, "m"), rejected(c.error));
    EXPECT_EQ(new_busy_events(), in_and_out);
    EXPECT_EQ(contents(mods), before);
  }
  EXPECT_EQ(contents(outside.path()), (Files{{"secret.png", kPng}}));
}

TEST_F(ModPackageTest, TheMapIsTheLastRunsWhicheverChannelItWasFor) {
  const app::ChannelArg ptr{.path = "ptr/manifest.qzc", .name = "PTR"};
  // Without a map even an empty selection is refused, since the map is looked up before any file.
  managed<app::PatcherState>().last_patched_hashes->set(nullptr);
  EXPECT_EQ(package({}, "m"), rejected("No manifest available. Run a patch first."));
  EXPECT_EQ(new_busy_events(), in_and_out);
  EXPECT_FALSE(fs::exists(mods / "m.tar"));

  // A run of the public channel; packaging for PTR checks against its map, reads PTR's files.
  record_patch_run(app::public_channel(), {{"data/ui/a.png", "0"}, {"data/ui/b.png", "0"}});
  // PTR gets a different picture as a.png and no b.png: the packed bytes show which directory was
  // read, and b.png passes the map but fails at the read.
  make_files(dir / "Quor-PTR", {{"data/ui/a.png", kOtherPng}});
  EXPECT_EQ(package({"data/ui/a.png"}, "m", ptr), resolved((mods / "m.tar").string()));
  EXPECT_EQ(test::output_of("tar -xOf " + test::shell_quote(mods / "m.tar")), kOtherPng);
  EXPECT_EQ(package({"data/ui/b.png"}, "m", ptr),
            rejected("Failed to read data/ui/b.png: No such file or directory (os error 2)"));
  fs::remove_all(dir / "Quor-PTR");
  EXPECT_EQ(package({"data/ui/a.png"}, "m", ptr),
            rejected("Failed to read data/ui/a.png: No such file or directory (os error 2)"));
  EXPECT_EQ(new_busy_events(), std::vector<json>({"packaging_mod", "idle", "packaging_mod", "idle",
                                                  "packaging_mod", "idle"}));
}

TEST_F(ModPackageTest, ABusyLauncherRefusesAndSendsNothing) {
  for (app::BusyState busy : {app::BusyState::kPatching, app::BusyState::kPackagingMod,
                              app::BusyState::kScanningMods, app::BusyState::kDownloadingMod}) {
    managed<app::AppState>().busy->set(busy);
    EXPECT_EQ(package({"data/ui/a.png"}, "m"), rejected("App is busy"));
    // A call that never entered the guard must not put the state back to idle.
    EXPECT_EQ(managed<app::AppState>().busy->get(), busy);
  }
  EXPECT_TRUE(new_busy_events().empty());
  EXPECT_FALSE(fs::exists(mods / "m.tar"));
}

TEST_F(ModPackageTest, AnArchiveThatCannotBeMadeIsRefused) {
  // No temporary can be created beneath a plain file. The empty selection passes the checks, so
  // the error comes from creating the archive and not from a read.
  test::write_file(mods, "a file where the Mods folder belongs");
  EXPECT_EQ(package({}, "m"),
            rejected("Failed to create tar: failed to write " + (mods / "m.tar").string() +
                     ": cannot create a temporary file: Not a directory"));
  EXPECT_EQ(new_busy_events(), in_and_out);
}

// Writes that fail part way, made with a file-size limit on this process: the temporary goes and
// the earlier archive stays.
TEST_F(ModPackageTest, AWriteThatFailsLeavesTheEarlierArchive) {
  const Files before = {{"m.tar", "the earlier archive"}};
  const std::string temp_error =
      ": failed to write " + (mods / "m.tar").string() + ": cannot write the temporary file: ";
  // Tar data is padded to whole 512-byte blocks: 100 bytes would take 512, and 600 would take
  // 1024.
  const size_t padded_png = (kPng.size() + 511) / 512 * 512;
  struct Case {
    rlim_t limit;
    std::string error;
  };
  // A limit of 512 lets the entry's header through and stops its data. A limit of 512 + padded_png
  // has room for the whole entry, so the first write past it is that of the end blocks.
  const std::vector<Case> cases = {
      {512, "Failed to add data/ui/a.png to tar" + temp_error + "File too large"},
      {512 + padded_png, "Failed to finalize tar" + temp_error + "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Written before the limit is lowered, since the limit applies to every file this process
    // writes.
    make_files(mods, before);
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ would end the process by default; while it is ignored, a write past the limit fails
    // with EFBIG, "File too large".
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Only the soft limit is lowered: an unprivileged process could not raise the hard limit again
    // afterwards.
    limited.rlim_cur = c.limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const Paths selected = {"data/ui/a.png"};
    // Called directly so that little else runs under the limit, which is lifted again before the
    // expectations.
    auto written = write_mod_package(game, mods, "m", selected);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(written, Result<fs::path>(fail(c.error)));
    EXPECT_EQ(contents(mods), before);
  }
}

}  // namespace
}  // namespace qz::mods
