#include "mods/catalog_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/install_record.h"
#include "mods/mod_download.h"
#include "mods/mods_test_fixture.h"
#include "testing/command.h"

namespace qz::mods {
namespace {

using app::testing::Answer;
using app::testing::rejected;
using app::testing::resolved;
using nlohmann::json;
using testing::Bytes;
using testing::contents;
using testing::Files;
using testing::make_files;
using testing::sha256_hex;
using testing::tar_archive_of;
namespace fs = std::filesystem;

json catalog_entry(std::string name, std::string url, std::string sha256) {
  return json{{"name", std::move(name)}, {"url", std::move(url)}, {"sha256", std::move(sha256)}};
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class CatalogInstallTest : public testing::ModsServerTest {
 protected:
  CatalogInstallTest() { managed<app::AppState>().busy->set(app::BusyState::kIdle); }

  Answer install(const std::string& name) {
    return call("install_catalog_mod", json{{"name", name}});
  }
  // The busy states sent since the last call.
  std::vector<json> new_busy_events() { return busy_events_.take(*app); }
  std::optional<std::string> recorded(std::string_view stem) {
    auto record = get_install_record(store.mods, stem);
    return record ? std::optional(record->sha256) : std::nullopt;
  }

  const Bytes archive = tar_archive_of({{"data/ui/title.png", "pixels"}, {"readme.txt", "hi"}});
  const std::string hash = sha256_hex(archive);
  const std::vector<json> in_and_out = {"downloading_mod", "idle"};

 private:
  testing::BusyEvents busy_events_;
};

TEST_F(CatalogInstallTest, InstallsUnderTheStemAndSealsTheRecordOfTheCatalogsHash) {
  std::string upper = hash;
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  serve_catalog(
      json::array({catalog_entry("Other", serve_archive("other.tar", archive), hash),
                   catalog_entry("Ünïcödé Mod! v1.0", serve_archive("u.tar", archive), upper)})
          .dump());

  EXPECT_EQ(install("Ünïcödé Mod! v1.0"), resolved("Ünïcödé Mod v10"));
  EXPECT_EQ(test::read_file_bytes(mods / "Ünïcödé Mod v10.tar"), archive);
  EXPECT_EQ(contents(mods).size(), 1u) << "no temporary left";
  auto sealed = app::store_get_sealed(store.mods, kv::bytes_of("catalog/ünïcödé mod v10"));
  ASSERT_TRUE(sealed && *sealed);
  EXPECT_EQ(text_of(**sealed), "{\"sha256\":\"" + hash + "\"}");
  EXPECT_EQ(new_busy_events(), in_and_out);
  EXPECT_EQ(managed<app::AppState>().busy->get(), app::BusyState::kIdle);

  // Checking for updates does not hold an install back.
  managed<app::AppState>().busy->set(app::BusyState::kCheckingForUpdates);
  EXPECT_EQ(install("Other"), resolved("Other"));
  EXPECT_EQ(new_busy_events(), in_and_out);
}

TEST_F(CatalogInstallTest, EveryOutcomePastTheGuardSendsDownloadingThenIdle) {
  serve_archive("a.tar", archive);
  serve_archive("plain.txt", std::span(reinterpret_cast<const uint8_t*>("not an archive"), 14));
  test::run_or_throw("gzip -k " + test::shell_quote(root() / "archives/a.tar"));
  serve_catalog(
      json::array({catalog_entry("Cool Mod!", url("/archives/a.tar"), hash),
                   catalog_entry("Wrong hash", url("/archives/a.tar"), std::string(64, '0')),
                   catalog_entry("Gzipped", url("/archives/a.tar.gz"),
                                 sha256_hex(test::read_file_bytes(root() / "archives/a.tar.gz"))),
                   catalog_entry("Plain", url("/archives/plain.txt"),
                                 sha256_hex(test::read_file_bytes(root() / "archives/plain.txt"))),
                   catalog_entry("Missing", url("/archives/missing.tar"), hash)})
          .dump());
  struct Case {
    std::string name;
    Files before;  // in Mods
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"Nope", {}, rejected("'Nope' is no longer in the mod list")},
      // The argument is matched byte for byte.
      {"cool mod!", {}, rejected("'cool mod!' is no longer in the mod list")},
      {"Cool Mod", {}, rejected("'Cool Mod' is no longer in the mod list")},
      // The stem against the listed names: ASCII letters without regard to case.
      {"Cool Mod!",
       {{"COOL mod.tar.disabled", "mine"}},
       rejected("'Cool Mod' is already installed")},
      {"Cool Mod!", {{"cool MOD.tar", "mine"}}, rejected("'Cool Mod' is already installed")},
      {"Wrong hash", {}, rejected("download does not match the mod list's hash")},
      {"Gzipped",
       {},
       rejected("download is not a valid mod archive: gzip-compressed data at offset 0, not a tar "
                "header")},
      {"Plain",
       {},
       rejected("download is not a valid mod archive: the archive ends inside a header at offset "
                "0")},
      {"Missing",
       {},
       rejected("download failed: HTTP status client error (404 Not Found) for url (" +
                url("/archives/missing.tar") + ")")},
      {"Cool Mod!", {{"Cool Mod.tar.part", "not a mod"}}, resolved("Cool Mod")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_files(mods, c.before);
    EXPECT_EQ(install(c.name), c.answer);
    EXPECT_EQ(new_busy_events(), in_and_out);
    EXPECT_EQ(managed<app::AppState>().busy->get(), app::BusyState::kIdle);
    Files after = contents(mods);
    if (c.answer.ok) {
      EXPECT_EQ(after.at("Cool Mod.tar"), text_of(archive));
      EXPECT_EQ(after.size(), c.before.size() + 1);
      EXPECT_EQ(recorded("cool mod"), hash);
    } else {
      EXPECT_EQ(after, c.before) << "nothing saved, no temporary left";
    }
  }
}

TEST_F(CatalogInstallTest, ACatalogThatCannotBeHadEndsTheInstallWithItsText) {
  register_mods_commands(table, url("/status/503"));
  EXPECT_EQ(install("Cool Mod!"),
            rejected("mod list request failed: HTTP status server error (503 Service Unavailable) "
                     "for url (" +
                     url("/status/503/rest/mods") + ")"));
  EXPECT_EQ(new_busy_events(), in_and_out);
}

TEST_F(CatalogInstallTest, ABusyLauncherRefusesAndSendsNothing) {
  serve_catalog(
      json::array({catalog_entry("Cool Mod!", serve_archive("a.tar", archive), hash)}).dump());
  for (app::BusyState busy : {app::BusyState::kPatching, app::BusyState::kDownloadingMod,
                              app::BusyState::kPackagingMod, app::BusyState::kLaunching}) {
    managed<app::AppState>().busy->set(busy);
    EXPECT_EQ(install("Cool Mod!"), rejected("App is busy"));
    EXPECT_EQ(managed<app::AppState>().busy->get(), busy);
  }
  EXPECT_TRUE(new_busy_events().empty());
  EXPECT_FALSE(fs::exists(mods / "Cool Mod.tar"));
}

TEST_F(CatalogInstallTest, ArchivesUpTo64MiBInstallAndLargerOnesStopAtTheLimit) {
  // One file whose content fills the archive to exactly 64 MiB: a header, the content and the
  // two closing blocks.
  const Bytes exact =
      tar_archive_of({{"big.bin", std::string(kMaxModArchiveBytes - 3 * 512, 'z')}});
  ASSERT_EQ(exact.size(), kMaxModArchiveBytes);
  Bytes over = exact;
  over.push_back(0);
  serve_catalog(
      json::array({catalog_entry("Exact", serve_archive("exact.tar", exact), sha256_hex(exact)),
                   catalog_entry("Over", serve_archive("over.tar", over), sha256_hex(over)),
                   catalog_entry("Endless", url("/endless"), hash)})
          .dump());
  EXPECT_EQ(install("Exact"), resolved("Exact"));
  EXPECT_EQ(fs::file_size(mods / "Exact.tar"), kMaxModArchiveBytes);
  EXPECT_EQ(install("Over"), rejected("download is too large"));
  EXPECT_EQ(install("Endless"), rejected("download is too large"));
  EXPECT_EQ(contents(mods).size(), 1u);
}

TEST_F(CatalogInstallTest, ArchivesOfGnuTarAndBsdtarInstall) {
  TempDir src;
  fs::create_directories(src / "data/ui");
  test::write_file(src / "data/ui/title.png", "pixels");
  test::write_file(src / std::string(120, 'n'), "a long name");
  json catalog = json::array();
  for (const std::string tool : {"tar", "bsdtar"}) {
    fs::path made = src / (tool + ".tar");
    test::run_or_throw(tool + " -C " + test::shell_quote(src.path()) + " -cf " +
                       test::shell_quote(made) + " data " + std::string(120, 'n'));
    Bytes bytes = test::read_file_bytes(made);
    catalog.push_back(
        catalog_entry("By " + tool, serve_archive(tool + ".tar", bytes), sha256_hex(bytes)));
  }
  serve_catalog(catalog.dump());
  EXPECT_EQ(install("By tar"), resolved("By tar"));
  EXPECT_EQ(install("By bsdtar"), resolved("By bsdtar"));
}

TEST(SaveModArchive, ReplacesTheArchiveWholeOrLeavesTheOldOne) {
  TempDir dir;
  const Bytes bytes = {'n', 'e', 'w'};
  struct Case {
    std::string stem;
    Files before;
    std::string error;  // how the failure starts; empty for success
    Files after;
  };
  const std::vector<Case> cases = {
      {"x", {}, "", {{"x.tar", "new"}}},
      {"x",
       {{"x.tar", "old"}, {"x.tar.disabled", "off"}},
       "",
       {{"x.tar", "new"}, {"x.tar.disabled", "off"}}},
      // Leftovers of an interrupted save are swept first; other files stay.
      {"x",
       {{"x.tar.0123456789abcdef.qztmp", "half"}, {"notes.txt", "mine"}},
       "",
       {{"x.tar", "new"}, {"notes.txt", "mine"}}},
      {"x",
       {{"x.tar", "<dir>"}},
       "failed to save mod: failed to write " + (dir / "x.tar").string() +
           ": cannot replace it: Is a directory",
       {{"x.tar", "<dir>"}}},
      {"a/b", {}, "failed to save mod: unsafe name \"a/b.tar\": it contains '/'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem + " " + c.error);
    make_files(dir.path(), c.before);
    auto saved = save_mod_archive(dir.path(), c.stem, bytes);
    EXPECT_EQ(saved ? "" : saved.error(), c.error);
    EXPECT_EQ(contents(dir.path()), c.after);
  }
}

// The patch run's update of the mods installed from the catalog.
class UpdateCatalogModsTest : public CatalogInstallTest {
 protected:
  void update() { update_catalog_mods(managed<app::PatcherState>(), web_api_base()); }

  const Bytes old_archive = tar_archive_of({{"readme.txt", "version 1"}});
  const Bytes new_archive = tar_archive_of({{"readme.txt", "version 2"}});
  const std::string old_hash = sha256_hex(old_archive);
  const std::string new_hash = sha256_hex(new_archive);
};

TEST_F(UpdateCatalogModsTest, ReplacesOutdatedArchivesThatAreStillAsInstalled) {
  const std::string old_text = text_of(old_archive), new_text = text_of(new_archive);
  const std::string new_url = serve_archive("new.tar", new_archive);
  const std::string closed = "https://127.0.0.1:" + std::to_string(test::free_port());
  struct Case {
    std::string what;
    Files before;
    std::map<std::string, std::string> records;  // stem -> hash
    json catalog;
    Files after;
    std::map<std::string, std::string> records_after;
    std::string base = web_api_base();
  };
  const std::vector<Case> cases = {
      {"outdated",
       {{"cool.tar", old_text}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Cool!", new_url, new_hash)}),
       {{"cool.tar", new_text}},
       {{"cool", new_hash}}},
      {"matched by stem, ASCII case aside",
       {{"Cool Mod.tar", old_text}},
       {{"Cool Mod", old_hash}},
       json::array({catalog_entry("other", new_url, new_hash),
                    catalog_entry("cOOL mod!", new_url, new_hash)}),
       {{"Cool Mod.tar", new_text}},
       {{"Cool Mod", new_hash}}},
      {"edited by the player: the record goes, the archive stays",
       {{"cool.tar", "my own edit"}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Cool", new_url, new_hash)}),
       {{"cool.tar", "my own edit"}},
       {}},
      {"up to date: nothing downloaded",
       {{"cool.tar", old_text}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Cool", new_url, old_hash)}),
       {{"cool.tar", old_text}},
       {{"cool", old_hash}}},
      {"disabled: left alone",
       {{"cool.tar.disabled", old_text}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Cool", new_url, new_hash)}),
       {{"cool.tar.disabled", old_text}},
       {{"cool", old_hash}}},
      {"no record: left alone",
       {{"cool.tar", old_text}},
       {},
       json::array({catalog_entry("Cool", new_url, new_hash)}),
       {{"cool.tar", old_text}},
       {}},
      {"no longer in the catalog",
       {{"cool.tar", old_text}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Other", new_url, new_hash)}),
       {{"cool.tar", old_text}},
       {{"cool", old_hash}}},
      {"a download that fails keeps the old archive and record",
       {{"cool.tar", old_text}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Cool", new_url, std::string(64, 'f'))}),
       {{"cool.tar", old_text}},
       {{"cool", old_hash}}},
      {"a FIFO in place of the archive blocks nothing",
       {{"cool.tar", "<fifo>"}},
       {{"cool", old_hash}},
       json::array({catalog_entry("Cool", new_url, new_hash)}),
       {{"cool.tar", "<fifo>"}},
       {{"cool", old_hash}}},
      {"an unreachable catalog changes nothing",
       {{"cool.tar", old_text}},
       {{"cool", old_hash}},
       json::array(),
       {{"cool.tar", old_text}},
       {{"cool", old_hash}},
       closed},
      {"each mod on its own",
       {{"a.tar", old_text}, {"b.tar", "edited"}, {"c.tar", old_text}},
       {{"a", old_hash}, {"b", old_hash}, {"c", old_hash}},
       json::array({catalog_entry("A", new_url, new_hash), catalog_entry("B", new_url, new_hash),
                    catalog_entry("C", new_url, new_hash)}),
       {{"a.tar", new_text}, {"b.tar", "edited"}, {"c.tar", new_text}},
       {{"a", new_hash}, {"c", new_hash}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_files(mods, c.before);
    for (const std::string stem : {"cool", "Cool Mod", "a", "b", "c"})
      remove_install_record(store.mods, stem);
    for (const auto& [stem, recorded_hash] : c.records)
      put_install_record(store.mods, stem, recorded_hash);
    serve_catalog(c.catalog.dump());
    // Twice: the second run finds nothing more to do.
    for (int run = 0; run < 2; ++run) {
      update_catalog_mods(managed<app::PatcherState>(), c.base);
      EXPECT_EQ(contents(mods), c.after);
      std::map<std::string, std::string> records_after;
      for (const std::string stem : {"cool", "Cool Mod", "a", "b", "c"}) {
        if (auto record = recorded(stem))
          records_after[stem] = *record;
      }
      EXPECT_EQ(records_after, c.records_after);
    }
  }
  EXPECT_TRUE(new_busy_events().empty()) << "the patch run's busy state covers the update";
}

TEST_F(UpdateCatalogModsTest, AsksForNothingWhenNoArchiveHasARecord) {
  make_files(mods, {{"cool.tar", text_of(old_archive)}, {"off.tar.disabled", "x"}});
  put_install_record(store.mods, "off", old_hash);  // disabled: does not count
  serve_catalog(
      json::array({catalog_entry("Cool", serve_archive("new.tar", new_archive), new_hash)}).dump());
  const int before = tls_connections();
  update();
  EXPECT_EQ(tls_connections(), before + 1) << "only the count's own request";
  EXPECT_EQ(test::read_file_bytes(mods / "cool.tar"), old_archive);
}

TEST_F(UpdateCatalogModsTest, ACancelledPatchRunStopsTheUpdate) {
  make_files(mods, {{"cool.tar", text_of(old_archive)}});
  put_install_record(store.mods, "cool", old_hash);
  serve_catalog(
      json::array({catalog_entry("Cool", serve_archive("new.tar", new_archive), new_hash)}).dump());
  managed<app::PatcherState>().cancel->store(true);
  update();
  EXPECT_EQ(test::read_file_bytes(mods / "cool.tar"), old_archive);
  EXPECT_EQ(recorded("cool"), old_hash);
}

TEST(InstallRecord, UnreadableRecordsReadAsNone) {
  TempDir dir;
  app::LocalStore store = app::testing::open_store(dir.path());
  const std::string hash(64, 'a');
  put_install_record(store.mods, "Cool Mod", hash);
  EXPECT_EQ(get_install_record(store.mods, "COOL MOD")->sha256, hash) << "keyed by the lower case";
  EXPECT_EQ(install_record_key("Ünïcödé"), "catalog/ünïcödé");
  struct Case {
    std::string stored;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {R"({"sha256":"abc"})", "abc"},
      {R"({"sha256":"abc","size":5})", "abc"},
      {R"({"sha256":"abc","sha256":"def"})", std::nullopt},
      {R"({"sha256":"abc"} x)", std::nullopt},
      {R"({"hash":"abc"})", std::nullopt},
      {R"({"sha256":5})", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(
        app::store_put_sealed(store.mods, kv::bytes_of("catalog/x"), kv::bytes_of(c.stored)));
    auto record = get_install_record(store.mods, "x");
    EXPECT_EQ(record ? std::optional(record->sha256) : std::nullopt, c.read);
  }
  // A value that is not sealed at all.
  ASSERT_TRUE(store.mods.partition.put(kv::bytes_of("catalog/y"), kv::bytes_of("plain")));
  EXPECT_FALSE(get_install_record(store.mods, "y"));
  EXPECT_FALSE(get_install_record(store.mods, "absent"));
}

}  // namespace
}  // namespace qz::mods
