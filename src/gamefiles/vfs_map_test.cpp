#include "gamefiles/vfs_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/local_store.h"
#include "gamefiles/game_dir_name.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// Reads a map file with Python's struct module alone, as the game's shim would: prints the root,
// the entries in file order and dev_skip as JSON, and fails unless the file ends right there.
constexpr const char* kDecoder = R"(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
def take(fmt):
    global at
    value = struct.unpack_from('<' + fmt, data, at)[0]
    at += struct.calcsize('<' + fmt)
    return value
def text():
    global at
    n = take('Q')
    value = data[at:at + n].decode('utf-8')
    if len(value.encode('utf-8')) != n:
        sys.exit('text cut short')
    at += n
    return value
root = text()
entries = []
for _ in range(take('Q')):
    key = text()
    tag = take('I')
    if tag == 0:
        entries.append([key, {'blob': text()}])
    elif tag == 1:
        entries.append([key, {'k': text(), 'o': text(), 'e': text()}])
    else:
        sys.exit('unknown tag %d' % tag)
dev_skip = take('B')
if at != len(data):
    sys.exit('%d bytes after the map' % (len(data) - at))
print(json.dumps({'root': root, 'entries': entries, 'dev_skip': dev_skip}))
)";

std::string hex_of(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

class VfsMapTest : public ::testing::Test {
 protected:
  VfsMapTest()
      : store_(app::open_local_store(dir_.path()).value()),
        patcher_(app::new_patcher_state(dir_.path(), dir_.path(), nullptr, store_)) {
    test::write_file(dir_ / "decode.py", kDecoder);
  }

  // What the independent decoder reads in `bytes`.
  json decoded(const Bytes& bytes) {
    test::write_file(dir_ / "map.bin", bytes);
    std::string out = test::output_of(fmt::format("/usr/bin/python3 {} {}",
                                                  test::shell_quote((dir_ / "decode.py").string()),
                                                  test::shell_quote((dir_ / "map.bin").string())));
    return json::parse(out.empty() ? "null" : out);
  }

  TempDir dir_;
  app::LocalStore store_;
  app::PatcherState patcher_;
};

TEST_F(VfsMapTest, GoldenBytesThatAnIndependentDecoderReads) {
  struct Case {
    std::string name;
    VfsMap map;
    std::string hex;
    json decoded;
  };
  const std::vector<Case> cases = {
      {"empty: 17 bytes and the root",
       {.root = "R", .entries = {}, .dev_skip = false},
       "0100000000000000"
       "52"
       "0000000000000000"
       "00",
       {{"root", "R"}, {"entries", json::array()}, {"dev_skip", 0}}},
      {"one Plain entry: 40 bytes",
       {.root = "R", .entries = {{"k", VfsPlain{"b"}}}, .dev_skip = false},
       "0100000000000000"
       "52"
       "0100000000000000"
       "0100000000000000"
       "6b"
       "00000000"
       "0100000000000000"
       "62"
       "00",
       {{"root", "R"},
        {"entries", json::array({json::array({"k", {{"blob", "b"}}})})},
        {"dev_skip", 0}}},
      {"an Encrypted entry on the skip path",
       {.root = "",
        .entries = {{"data/x", VfsEncrypted{.key = "K1", .plain_hash = "", .encrypted_name = "e"}}},
        .dev_skip = true},
       "0000000000000000"
       "0100000000000000"
       "0600000000000000"
       "646174612f78"
       "01000000"
       "0200000000000000"
       "4b31"
       "0000000000000000"
       "0100000000000000"
       "65"
       "01",
       {{"root", ""},
        {"entries", json::array({json::array({"data/x", {{"k", "K1"}, {"o", ""}, {"e", "e"}}})})},
        {"dev_skip", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = encode_string_map(c.map);
    EXPECT_EQ(hex_of(bytes), c.hex);
    EXPECT_EQ(decoded(bytes), c.decoded);
  }
  EXPECT_EQ(encode_string_map({.root = "R", .entries = {}, .dev_skip = false}).size(), 17u + 1);
}

TEST_F(VfsMapTest, ManyEntriesComeInBytewiseKeyOrderAndDecodeAlike) {
  VfsMap map{.root = "/games/Vault \xC3\xBC", .entries = {}, .dev_skip = false};
  json expected = json::array();
  std::map<std::string, json> by_key;
  for (int i = 0; i < 300; ++i) {
    std::string key = fmt::format("data/{}/f\xC3\xA9{}.pak", i % 7, i);
    if (i % 3 == 0) {
      VfsEncrypted e{fmt::format("k{}", i), fmt::format("{:040x}", i),
                     fmt::format("{:040x}", static_cast<uint32_t>(~i))};
      by_key[key] = {{"k", e.key}, {"o", e.plain_hash}, {"e", e.encrypted_name}};
      map.entries[key] = e;
    } else {
      std::string blob = fmt::format("{:040x}", i * 977);
      by_key[key] = {{"blob", blob}};
      map.entries[key] = VfsPlain{blob};
    }
  }
  for (const auto& [key, value] : by_key)
    expected.push_back({key, value});
  EXPECT_EQ(decoded(encode_string_map(map)),
            (json{{"root", map.root}, {"entries", expected}, {"dev_skip", 0}}));
}

TEST(VfsEntries, OnlyProtectedFilesUnderNormalisedKeys) {
  const std::map<std::string, std::string> expected_hashes = {
      {"Data\\Core\\Game.PAK", "c0"},    // protected, keyed '/' and lower case
      {"script/Main.lua", "c1"},         // protected
      {"data/ui/title.png", "m0"},       // moddable: never Plain
      {"sound/hit.wav", "m1"},           // moddable
      {"data/models/tree.o12", "m2"},    // moddable model
      {"settings/settings.toml", "u0"},  // the player's file
      {"bin/game.exe", "x0"},            // neither
      {"DATA/ÜBER.dat", "c2"},           // protected, Unicode lower-casing
  };
  EXPECT_EQ(build_vfs_entries(expected_hashes), (VfsEntries{{"data/core/game.pak", VfsPlain{"c0"}},
                                                            {"script/main.lua", VfsPlain{"c1"}},
                                                            {"data/über.dat", VfsPlain{"c2"}}}));

  // Two spellings of one key: the later in the map's order counts.
  EXPECT_EQ(build_vfs_entries(std::map<std::string, std::string>{{"Data/a.pak", "first"},
                                                                 {"data/a.pak", "second"}}),
            (VfsEntries{{"data/a.pak", VfsPlain{"second"}}}));
}

TEST(VfsEntries, MergingReplacesSoAnEncryptedFileWins) {
  VfsEntries entries = build_vfs_entries(
      std::map<std::string, std::string>{{"data/core.pak", "plain"}, {"data/other.pak", "kept"}});
  merge_vfs_entries(entries, {{"data/core.pak", VfsEncrypted{"k", "o", "e"}},
                              {"data/ui/secret.png", VfsEncrypted{"k2", "o2", "e2"}},
                              {"As Given", VfsPlain{"x"}}});
  EXPECT_EQ(entries, (VfsEntries{{"As Given", VfsPlain{"x"}},
                                 {"data/core.pak", VfsEncrypted{"k", "o", "e"}},
                                 {"data/other.pak", VfsPlain{"kept"}},
                                 {"data/ui/secret.png", VfsEncrypted{"k2", "o2", "e2"}}}));
}

TEST_F(VfsMapTest, VirtualizeIsTrueOnlyForOne) {
  const app::ChannelArg channel{.path = "beta.qzc", .name = "Beta"};
  EXPECT_EQ(read_virtualize_flag(channel, store_.config).value(), std::nullopt);
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"0", false}, {"", false}, {"1 ", false}}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(app::store_put_sealed(store_.config, kv::bytes_of("virtualize:Beta"),
                                      kv::bytes_of(stored)));
    EXPECT_EQ(read_virtualize_flag(channel, store_.config).value(), expected);
  }
  ASSERT_TRUE(store_.config.partition.put(kv::bytes_of("virtualize:Beta"), kv::bytes_of("x")));
  auto broken = read_virtualize_flag(channel, store_.config);
  EXPECT_EQ(broken ? "" : broken.error(), app::kTooShortText) << "the store's text passes up";
}

TEST_F(VfsMapTest, ThePathNamesTheGameDirectory) {
  EXPECT_EQ(vfs_map_path(patcher_, app::public_channel()), dir_ / "vfs-map-Quor.bin");
  EXPECT_EQ(vfs_map_path(patcher_, {.path = "beta.qzc", .name = "Beta 2"}),
            dir_ / "vfs-map-Quor-Beta_2.bin");

  EXPECT_EQ(game_dir_name("/base/Quor-Beta"), "Quor-Beta");
  for (const char* none : {"", "/", "/base/Quor/", "/base/\xFF"})
    EXPECT_EQ(game_dir_name(none), std::nullopt) << none;
}

TEST_F(VfsMapTest, TheWriterReplacesTheFileWholeAndPrivately) {
  const app::ChannelArg channel = app::public_channel();
  const fs::path path = dir_ / "vfs-map-Quor.bin";
  // Leftovers of interrupted map writes go; other files stay.
  test::write_file(dir_ / "vfs-map-Quor.bin.0123456789abcdef.qztmp", "old");
  test::write_file(dir_ / "vfs-map-Quor-Beta.bin.fedcba9876543210.qztmp", "old");
  test::write_file(dir_ / "settings.toml.0123456789abcdef.qztmp", "not a map's");
  fs::create_directory(dir_ / "vfs-map-dir.qztmp");
  // A link at the map's path is replaced, never followed.
  test::write_file(dir_ / "elsewhere", "untouched");
  fs::create_symlink(dir_ / "elsewhere", path);

  VfsEntries entries = {{"data/core.pak", VfsEncrypted{"key", "o", "e"}}};
  ASSERT_TRUE(write_vfs_map(patcher_, channel, entries, false));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(test::read_file_bytes(dir_ / "elsewhere"),
            Bytes({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
  const VfsMap expected{.root = patcher_.vault_dir.string(), .entries = entries, .dev_skip = false};
  EXPECT_EQ(test::read_file_bytes(path), encode_string_map(expected));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(fs::exists(dir_ / "vfs-map-Quor.bin.0123456789abcdef.qztmp"));
  EXPECT_FALSE(fs::exists(dir_ / "vfs-map-Quor-Beta.bin.fedcba9876543210.qztmp"));
  EXPECT_TRUE(fs::exists(dir_ / "settings.toml.0123456789abcdef.qztmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / "vfs-map-dir.qztmp"));

  // Rewritten as a whole, here on the skip path with nothing to list.
  ASSERT_TRUE(write_vfs_map(patcher_, channel, {}, true));
  EXPECT_EQ(test::read_file_bytes(path),
            encode_string_map({.root = expected.root, .entries = {}, .dev_skip = true}));
  EXPECT_EQ(test::read_file_bytes(path).size(), 17 + patcher_.vault_dir.string().size());
}

TEST_F(VfsMapTest, TheRootIsTheVaultWithBytesThatAreNotUtf8Replaced) {
  patcher_.vault_dir = dir_ / "Va\xFFult";
  ASSERT_TRUE(write_vfs_map(patcher_, app::public_channel(), {}, false));
  const Bytes bytes = test::read_file_bytes(dir_ / "vfs-map-Quor.bin");
  const std::string root = (dir_ / "Va\xEF\xBF\xBDult").string();
  EXPECT_EQ(decoded(bytes), (json{{"root", root}, {"entries", json::array()}, {"dev_skip", 0}}));
}

TEST_F(VfsMapTest, AFailedWriteGivesItsText) {
  fs::create_directory(dir_ / "vfs-map-Quor.bin");
  auto written = write_vfs_map(patcher_, app::public_channel(), {}, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "failed to write " + (dir_ / "vfs-map-Quor.bin").string() +
                                 ": cannot replace it: Is a directory");
}

}  // namespace
}  // namespace qz::gamefiles
