#include "mods/application_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/local_store.h"
#include "base/hash.h"
#include "base/tar_writer.h"
#include "gamefiles/manifest_split.h"
#include "gamefiles/vault.h"
#include "mods/mod_apply.h"
#include "mods/sanitize_png.h"
#include "mods/test_media.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::mods {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kArchive = "0123456789abcdef0123456789abcdef01234567";
const std::string kBlobA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kBlobB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class ApplicationRecordTest : public ::testing::Test {
 protected:
  ApplicationRecordTest() : store_(app::open_local_store(dir_.path()).value()) {
    fs::create_directories(vault_);
    test::write_file(vault_ / kBlobA, "a");
    test::write_file(vault_ / kBlobB, "b");
  }

  void put_plaintext(std::string_view text) {
    ASSERT_TRUE(app::store_put_sealed(store_.mods, kv::bytes_of(kArchive), kv::bytes_of(text)));
  }
  std::optional<ModOverrides> read() {
    return read_application_record(store_.mods, kArchive, digest_, vault_);
  }

  TempDir dir_;
  app::LocalStore store_;
  fs::path vault_ = dir_ / "Vault";
  std::string digest_ =
      ManifestPathIndex(std::map<std::string, int>{{"data/ui/a.png", 0}}).paths_digest();
};

TEST_F(ApplicationRecordTest, AStoredTableReadsBackSealedAndCompact) {
  const ModOverrides table = {{"data/ui/a.png", kBlobA}, {"Sound/Ü.wav", kBlobB}};
  ASSERT_TRUE(store_application_record(store_.mods, kArchive, digest_, table));
  EXPECT_EQ(read(), table);

  auto plaintext = app::store_get_sealed(store_.mods, kv::bytes_of(kArchive)).value().value();
  EXPECT_EQ(
      std::string(plaintext.begin(), plaintext.end()),
      fmt::format(R"({{"paths":"{}","overrides":{{"Sound/Ü.wav":"{}","data/ui/a.png":"{}"}}}})",
                  digest_, kBlobB, kBlobA));
  auto raw = store_.mods.partition.get(kv::bytes_of(kArchive)).value().value();
  EXPECT_EQ(raw.size(), plaintext.size() + app::kSealedOverhead) << "stored sealed";

  ASSERT_TRUE(store_application_record(store_.mods, kArchive, digest_, {}));
  EXPECT_EQ(read(), ModOverrides()) << "a new record replaces the old; an empty table is usable";
  EXPECT_EQ(read_application_record(store_.mods, kArchive, digest_, dir_ / "no vault"),
            ModOverrides());
}

TEST_F(ApplicationRecordTest, OnlyAUsableRecordIsUsed) {
  const std::string d = digest_;
  const std::string a = kBlobA;
  const std::string b = kBlobB;
  struct Case {
    std::string name;
    std::string plaintext;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"as written", fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}"}}}})", d, a), true},
      {"white space around it, members in any order, unknown ones",
       fmt::format(" {{\"overrides\":{{\"p\":\"{}\"}},\"x\":[1,{{}}],\"paths\":\"{}\"}}\n\t", a, d),
       true},
      {"trailing bytes", fmt::format(R"({{"paths":"{}","overrides":{{}}}} x)", d), false},
      {"not JSON", "paths=" + d, false},
      {"empty", "", false},
      {"not UTF-8", fmt::format("{{\"paths\":\"{}\",\"overrides\":{{\"\xFF\":\"{}\"}}}}", d, a),
       false},
      {"an array", fmt::format(R"(["{}",{{}}])", d), false},
      {"another path list",
       fmt::format(R"({{"paths":"{}","overrides":{{}}}})", std::string(64, '0')), false},
      {"paths missing", fmt::format(R"({{"overrides":{{"p":"{}"}}}})", a), false},
      {"overrides missing", fmt::format(R"({{"paths":"{}"}})", d), false},
      {"paths twice", fmt::format(R"({{"paths":"{}","paths":"{}","overrides":{{}}}})", d, d),
       false},
      {"a path twice",
       fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}","p":"{}"}}}})", d, a, a), false},
      {"overrides an array", fmt::format(R"({{"paths":"{}","overrides":["{}"]}})", d, a), false},
      {"a number as a blob", fmt::format(R"({{"paths":"{}","overrides":{{"p":7}}}})", d), false},
      {"null as a blob", fmt::format(R"({{"paths":"{}","overrides":{{"p":null}}}})", d), false},
      {"paths not a text", R"({"paths":1,"overrides":{}})", false},
      {"an escaping name",
       fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}","q":"../x"}}}})", d, a), false},
      {"an empty name", fmt::format(R"({{"paths":"{}","overrides":{{"p":""}}}})", d), false},
      {"39 digits", fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}"}}}})", d, a.substr(1)),
       false},
      {"41 digits", fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}a"}}}})", d, a), false},
      {"upper case",
       fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}"}}}})", d, std::string(40, 'A')), false},
      {"a blob not in the vault",
       fmt::format(R"({{"paths":"{}","overrides":{{"p":"{}","q":"{}"}}}})", d, a,
                   std::string(40, 'c')),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_plaintext(c.plaintext);
    std::optional<ModOverrides> table = read();
    EXPECT_EQ(table.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(table, (ModOverrides{{"p", a}}));
    }
  }

  ASSERT_TRUE(store_.mods.partition.put(kv::bytes_of(kArchive), kv::bytes_of("not sealed")));
  EXPECT_EQ(read(), std::nullopt) << "a value that does not open";
  ASSERT_TRUE(store_.mods.partition.remove(kv::bytes_of(kArchive)));
  EXPECT_EQ(read(), std::nullopt) << "no record";
}

TEST_F(ApplicationRecordTest, APathThatIsNotUtf8IsNotStored) {
  auto stored =
      store_application_record(store_.mods, kArchive, digest_, {{"data/\xFF.png", kBlobA}});
  EXPECT_EQ(stored ? "" : stored.error(), "a mod override path is not UTF-8");
  EXPECT_EQ(store_.mods.partition.get(kv::bytes_of(kArchive)).value(), std::nullopt);
}

// The patch run's use: apply and store; later runs use the record until a blob it names goes or
// the path list changes, and then apply again and replace it.
TEST_F(ApplicationRecordTest, ARecordSparesTheArchiveUntilItIsNoLongerUsable) {
  const std::map<std::string, std::string> manifest = {{"data/ui/logo.png", "1"}};
  const Bytes png = sanitize_png(test::make_png(3, 2, 1)).value();
  Bytes archive;
  tar::Writer writer([&](std::span<const uint8_t> b) -> Result<void> {
    archive.insert(archive.end(), b.begin(), b.end());
    return {};
  });
  ASSERT_TRUE(writer.append_file("data/ui/logo.png", png));
  ASSERT_TRUE(writer.finish());
  test::write_file(dir_ / "mod.tar", archive);
  const std::string archive_sha1 = to_hex(sha1(archive));
  const std::string blob = to_hex(sha1(png));

  int applied = 0;
  auto run = [&](const std::map<std::string, std::string>& hashes) {
    ManifestPathIndex index(hashes);
    if (auto table =
            read_application_record(store_.mods, archive_sha1, index.paths_digest(), vault_))
      return *table;
    ++applied;
    auto table =
        apply_mod_archive(UniqueFd(::open((dir_ / "mod.tar").c_str(), O_RDONLY)), index, vault_);
    EXPECT_TRUE(table) << table.error();
    EXPECT_TRUE(store_application_record(store_.mods, archive_sha1, index.paths_digest(), *table));
    return *table;
  };
  const ModOverrides expected = {{"data/ui/logo.png", blob}};
  EXPECT_EQ(run(manifest), expected);
  EXPECT_EQ(run(manifest), expected);
  EXPECT_EQ(applied, 1) << "the second run used the record";

  fs::remove(vault_ / blob);
  EXPECT_EQ(run(manifest), expected);
  EXPECT_EQ(applied, 2) << "a named blob went: applied again";
  EXPECT_TRUE(fs::exists(vault_ / blob));

  std::map<std::string, std::string> grown = manifest;
  grown["data/ui/new.png"] = "2";
  EXPECT_EQ(run(grown), expected);
  EXPECT_EQ(applied, 3) << "the path list changed: applied again";
  EXPECT_EQ(run(grown), expected);
  EXPECT_EQ(applied, 3);
}

// Each reader of a manifest or an application record accepts exactly the names the vault's rule
// accepts.
TEST(BlobNames, EveryReaderAcceptsWhatTheVaultsRuleAccepts) {
  const std::string paths_digest =
      ManifestPathIndex(std::map<std::string, int>{{"p", 0}}).paths_digest();
  const std::vector<std::string> names = {
      std::string(40, 'a'),
      std::string(40, 'A'),
      "a",
      "0",
      std::string(128, 'z'),
      std::string(129, 'z'),
      "",
      "../x",
      "a/b",
      "a\\b",
      "a.qztmp",
      "a b",
      std::string("a\0b", 3),
      "\xC3\xA9",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const bool rule = gamefiles::check_blob_name(name).has_value();

    using gamefiles::RawEntry;
    const bool plain = gamefiles::split_manifest(
                           gamefiles::RawManifest{1, {{"p", RawEntry{RawEntry::Plain{name}}}}})
                           .has_value();
    const bool encrypted =
        gamefiles::split_manifest(
            gamefiles::RawManifest{
                1, {{"p", RawEntry{RawEntry::Encrypted{"key", std::string(40, 'b'), name}}}}})
            .has_value();
    const std::string record =
        nlohmann::json{{"paths", paths_digest}, {"overrides", {{"p", name}}}}.dump();
    const bool recorded =
        parse_application_record({reinterpret_cast<const uint8_t*>(record.data()), record.size()},
                                 paths_digest)
            .has_value();
    EXPECT_EQ(plain, rule);
    EXPECT_EQ(encrypted, rule);
    EXPECT_EQ(recorded, rule);
  }
}

}  // namespace
}  // namespace qz::mods
