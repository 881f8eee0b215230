#include "gamefiles/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

using Bytes = std::vector<uint8_t>;

// A decode's outcome in the peer's listing form.
std::string listing(const Result<RawManifest>& decoded) {
  if (!decoded)
    return "error " + decoded.error() + "\n";
  std::string out = "version " + std::to_string(decoded->version) + "\n";
  for (const auto& [path, entry] : decoded->files) {
    out += path;
    if (const auto* plain = std::get_if<RawEntry::Plain>(&entry.value)) {
      out += "\t" + plain->hash;
    } else {
      const auto& encrypted = std::get<RawEntry::Encrypted>(entry.value);
      out += "\t" + encrypted.k + "\t" + encrypted.o + "\t" + encrypted.e;
    }
    out += "\n";
  }
  return out;
}

// The bytes that the hex digits `hex` spell.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1]));
  return out;
}

// The manifests of tests/peers/manifest/make_manifests.py, sealed with the key this build was
// configured with, made once for the whole suite.
class PeerManifests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    test::write_file(*dir_ / "key.hex", QZ_MANIFEST_KEY);
    test::CommandOutput made =
        test::run_program({"/usr/bin/python3",
                           (test::source_dir() / "tests/peers/manifest/make_manifests.py").string(),
                           (*dir_ / "key.hex").string(), (*dir_ / "cases").string()});
    ASSERT_EQ(made.status, 0) << "the manifest peer failed";
    std::istringstream lines(made.out);
    for (std::string name; std::getline(lines, name);)
      names_.push_back(name);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    names_.clear();
  }

  static Bytes downloaded(const std::string& name) {
    return test::read_file_bytes(*dir_ / "cases" / (name + ".qzc"));
  }

  // What the peer encoded, in its listing form (see make_manifests.py).
  static std::string expectation(const std::string& name) {
    return test::read_file(*dir_ / "cases" / (name + ".expected"));
  }

  static Scrambled key() { return Scrambled::of(unhex(QZ_MANIFEST_KEY)); }

  static inline TempDir* dir_ = nullptr;
  static inline std::vector<std::string> names_;
};

TEST_F(PeerManifests, DecodeAgreesWithWhatThePeerEncoded) {
  // The cases the decoder must be seen to handle; the peer writes these and more.
  const std::set<std::string> required = {"short_11",
                                          "short_12",
                                          "short_27",
                                          "last_byte_flipped",
                                          "wrong_key",
                                          "files_before_version_nested_extra",
                                          "array_7_empty",
                                          "array_7",
                                          "array_7_empty_1",
                                          "no_version",
                                          "version_twice",
                                          "path_twice",
                                          "version_2_32",
                                          "version_minus_1",
                                          "bin_keys",
                                          "int_keys",
                                          "version_fixint",
                                          "version_uint8",
                                          "version_uint16",
                                          "version_uint32",
                                          "version_uint64",
                                          "version_int8",
                                          "version_int16",
                                          "version_int32",
                                          "version_int64",
                                          "bin_plain_not_utf8",
                                          "encrypted_extra_key",
                                          "encrypted_as_array",
                                          "large"};
  for (const std::string& name : required)
    EXPECT_NE(std::find(names_.begin(), names_.end(), name), names_.end()) << name;

  for (const std::string& name : names_) {
    if (name == "large")
      continue;  // its own test below
    EXPECT_EQ(listing(decode_manifest(downloaded(name), key())), expectation(name)) << name;
  }
}

TEST_F(PeerManifests, LargeManifestDecodesToTheSameMaps) {
  const Result<RawManifest> decoded = decode_manifest(downloaded("large"), key());
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->files.size(), 200'000u);
  EXPECT_TRUE(listing(decoded) == expectation("large"));
  const RawEntry& encrypted = decoded->files.at("Data/Set0/file_000000.bin");
  EXPECT_EQ(std::get<RawEntry::Encrypted>(encrypted.value).k, "k0");
}

// The launcher's own key is the build setting, assembled only to decrypt.
TEST_F(PeerManifests, BuiltInKeyIsTheSetting) {
  std::optional<SecretKey<32>> built_in = built_in_manifest_key().reveal_key<32>();
  ASSERT_TRUE(built_in);
  const std::string setting = unhex(QZ_MANIFEST_KEY);
  EXPECT_EQ(std::string(built_in->bytes().begin(), built_in->bytes().end()), setting);
  const Result<RawManifest> sample = decode_manifest(downloaded("sample"));
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->version, 42u);
  // A key of the wrong length opens nothing.
  EXPECT_EQ(decode_manifest(downloaded("sample"), Scrambled::of("short")).error(), "");
}

Bytes repeated(size_t count, uint8_t byte) {
  return Bytes(count, byte);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes str(std::string_view text) {
  Bytes out = {static_cast<uint8_t>(0xa0 | text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Hostile plaintexts fail fast or are walked without recursion.
TEST(ManifestPlaintext, BoundsHostileShapes) {
  // A map claiming 2^32 - 1 entries in 20 bytes fails at its head.
  Bytes claim = concat({{0xdf, 0xff, 0xff, 0xff, 0xff}, repeated(15, 0x00)});
  EXPECT_EQ(read_manifest_plaintext(claim).error(),
            "map of 4294967295 entries cannot fit in the 15 bytes left at byte 0");
  // The same claim for `files`.
  Bytes files_claim = concat({{0x92, 0x01, 0xdf, 0xff, 0xff, 0xff, 0xff}, repeated(13, 0x00)});
  EXPECT_EQ(read_manifest_plaintext(files_claim).error(),
            "map of 4294967295 entries cannot fit in the 13 bytes left at byte 2");

  // 100,000 nested arrays under an unknown key are skipped, and the manifest reads.
  Bytes deep = concat({{0x83},
                       str("junk"),
                       repeated(100'000, 0x91),
                       {0xc0},
                       str("version"),
                       {0x07},
                       str("files"),
                       {0x81},
                       str("a"),
                       str("h")});
  Result<RawManifest> read = read_manifest_plaintext(deep);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, 7u);
  EXPECT_TRUE(read->files.at("a") == RawEntry{RawEntry::Plain{"h"}});
  // The same nesting inside an Encrypted entry's unknown key.
  Bytes deep_entry = concat({{0x92, 0x01, 0x81},
                             str("p"),
                             {0x84},
                             str("x"),
                             repeated(100'000, 0x91),
                             {0xc0},
                             str("k"),
                             str("K"),
                             str("o"),
                             str("O"),
                             str("e"),
                             str("E")});
  read = read_manifest_plaintext(deep_entry);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->files.at("p") == (RawEntry{RawEntry::Encrypted{"K", "O", "E"}}));
}

TEST(ManifestPlaintext, NamesWhatIsWrong) {
  struct Case {
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {{0x91, 0x01}, "a manifest array holds 2 elements, not 1"},
      {{0xc0}, "a manifest is a map or an array"},
      {concat({{0x81}, str("files"), {0x80}}), "missing field `version`"},
      {concat({{0x82}, str("version"), {0x01}, str("version")}), "duplicate field `version`"},
      {{0x92, 0xff, 0x80}, "`version` is an integer from 0 to 4294967295"},
      {{0x92, 0x01, 0x90}, "`files` is a map"},
      {concat({{0x92, 0x01, 0x81}, str("p"), {0x90}}),
       "p: an entry is text or a map of `k`, `o` and `e`"},
      {concat({{0x92, 0x01, 0x81}, str("p"), {0x81}, str("k"), str("K")}), "p: missing field `o`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result<RawManifest> read = read_manifest_plaintext(c.bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace qz::gamefiles
