/*
 * Pins down the JSON form of a verification record, the comparison with a file's current facts,
 * and the sealed storage under a blob name. The golden table drives both directions, so serializer
 * and parser are each held to fixed text and not merely to each other. Rejected input appears as
 * an empty optional, and the storage tests expect the same answer for a missing, wrongly sealed or
 * malformed value. Those tests share a fixture whose store lives in a temporary directory and
 * whose partition is opened with one fixed key.
 */
#include "gamefiles/cached_file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "testing/command.h"
#include "testing/temp_dir.h"

namespace qz::gamefiles {
namespace {

using U128 = unsigned __int128;
// All 128 bits set, 2^128 - 1. It is computed because C++ has no integer literal of that width.
constexpr U128 kMaxU128 = ~U128{0};

// The file time `secs` and `nanos` after 1970-01-01 UTC.
constexpr uint64_t at(uint64_t secs, uint64_t nanos = 0) {
  // Ticks are 100 ns, so a second is 10,000,000 of them and `nanos` loses its last two digits.
  // at(4, 500) is the epoch plus 40,000,000 + 5 ticks.
  return kUnixEpochFileTime + secs * 10'000'000 + nanos / 100;
}

// A record and its exact text, checked in both directions, so any change of key order or spacing
// fails the test.
struct Golden {
  CachedFile record;
  std::string json;
};

// One row for each identity variant, with the limits of the field types among the values. In the
// third row UINT64_MAX ticks are 1844674407370 s and 9551615 ticks since 1601; taking off the
// 11644473600 s up to 1970 leaves 1833029933770 s and 955161500 ns.
const Golden kGolden[] = {
    {{FileId{FileId::Inode{2049, 1234567}}, 42, at(1700000000, 123456700), at(1700000100)},
     R"({"id":{"inode":{"device":2049,"inode":1234567}},"size":42,)"
     R"("modified":{"secs_since_epoch":1700000000,"nanos_since_epoch":123456700},)"
     R"("last_verified":{"secs_since_epoch":1700000100,"nanos_since_epoch":0}})"},
    {{FileId{FileId::LowRes{4294967295u, 18446744073709551615u}}, 0, at(0), at(0, 100)},
     R"({"id":{"lowres":{"volume":4294967295,"index":18446744073709551615}},"size":0,)"
     R"("modified":{"secs_since_epoch":0,"nanos_since_epoch":0},)"
     R"("last_verified":{"secs_since_epoch":0,"nanos_since_epoch":100}})"},
    {{FileId{FileId::HighRes{18446744073709551615u, kMaxU128}}, 18446744073709551615u, UINT64_MAX,
      at(1)},
     R"({"id":{"highres":{"volume":18446744073709551615,)"
     R"("file":340282366920938463463374607431768211455}},"size":18446744073709551615,)"
     R"("modified":{"secs_since_epoch":1833029933770,"nanos_since_epoch":955161500},)"
     R"("last_verified":{"secs_since_epoch":1,"nanos_since_epoch":0}})"},
};

TEST(CachedFile, WritesAndReadsTheGoldenTextOfEachVariant) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.json);
    Result<std::string> written = serialize_cached_file(g.record);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, g.json);
    std::optional<CachedFile> read = parse_cached_file(g.json);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == g.record);
  }
}

// Another reader of JSON sees the 128-bit identity as the same integer.
TEST(CachedFile, PythonReadsTheWholeFileIdentity) {
  // Python's integers have no fixed width, so a value that was rounded or cut to 64 bits would
  // print different digits.
  test::CommandOutput python = test::run_program(
      {"/usr/bin/python3", "-c",
       "import json, sys; print(json.loads(sys.argv[1])['id']['highres']['file'])",
       kGolden[2].json});
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(python.out, "340282366920938463463374607431768211455\n");
}

TEST(CachedFile, RefusesToWriteTimesBefore1970) {
  CachedFile record = kGolden[0].record;
  // One tick before 1970 is already refused: the text counts seconds from 1970 and has no form for
  // earlier times.
  record.modified = kUnixEpochFileTime - 1;
  EXPECT_FALSE(serialize_cached_file(record));
  // Starts again from a good record, so that `last_verified` is the only fault this time.
  record = kGolden[0].record;
  record.last_verified = 0;
  EXPECT_FALSE(serialize_cached_file(record));
}

// Covers the accepted spellings of one record first, then texts with a single fault each where
// possible, so that a row that starts to read points at the rule that was lost.
TEST(CachedFile, ReadsEitherFormAndTreatsEveryFaultAsNoRecord) {
  const CachedFile kInode{FileId{FileId::Inode{1, 2}}, 3, at(4, 500), at(6, 700)};
  // What a text without `last_verified` must read as: the same record with that time at exactly
  // 1970, not an absent value.
  CachedFile unconfirmed = kInode;
  unconfirmed.last_verified = kUnixEpochFileTime;
  // 2^64 is the smallest file identity that no longer fits in 64 bits; a reader that truncated it
  // would give 0.
  const CachedFile kHigh{FileId{FileId::HighRes{1, U128{1} << 64}}, 3, at(4, 500), at(6, 700)};
  struct Case {
    std::string json;
    // Empty when the text must be refused.
    std::optional<CachedFile> record;
  };
  const std::string id = R"({"inode":{"device":1,"inode":2}})";
  const std::string t4 = R"({"secs_since_epoch":4,"nanos_since_epoch":500})";
  const std::string t6 = R"({"secs_since_epoch":6,"nanos_since_epoch":700})";
  // Builds a whole record around raw text for `size` and, if given, `modified`. The pieces go in
  // unquoted and unchecked, which lets a case put -1 or 3.0 where a number belongs.
  const auto object = [&](std::string size, std::string modified = "") {
    return R"({"id":)" + id + R"(,"size":)" + size + R"(,"modified":)" +
           (modified.empty() ? t4 : modified) + R"(,"last_verified":)" + t6 + "}";
  };
  // The numeric rows sit just past a limit: 4294967296 is 2^32 for a 32-bit volume,
  // 18446744073709551616 is 2^64 for the size, and the long file identity is 2^128.
  // 1844674407370955 s still fits in 64 bits as ticks (18446744073709550000), but adding the ticks
  // from 1601 to 1970 overflows.
  const Case cases[] = {
      {object("3"), kInode},
      // Keys in any order, unknown keys ignored, white space around.
      {" \n{\"last_verified\":" + t6 + R"(,"extra":[{"x":null}],"modified":)" + t4 +
           R"(,"size":3,"id":)" + id + "}\t ",
       kInode},
      // Arrays of the fields, in the record, in `id` and in the times.
      {R"([{"inode":[1,2]},3,[4,500],[6,700]])", kInode},
      {R"({"id":{"highres":[1,18446744073709551616]},"size":3,"modified":[4,500],)"
       R"("last_verified":[6,700]})",
       kHigh},
      // Without `last_verified`: confirmed in 1970.
      {R"({"id":)" + id + R"(,"size":3,"modified":)" + t4 + "}", unconfirmed},
      {"[" + id + ",3," + t4 + "]", unconfirmed},
      // Invalid: no record.
      {R"({"id":)" + id + R"(,"size":3,"size":3,"modified":)" + t4 + "}", std::nullopt},
      {R"({"id":{"inode":{"device":1,"device":1,"inode":2}},"size":3,"modified":)" + t4 + "}",
       std::nullopt},
      {R"({"id":)" + id + R"(,"size":3,"x":1,"x":1,"modified":)" + t4 + "}", std::nullopt},
      {object("3") + "x", std::nullopt},
      {"[" + id + ",3]", std::nullopt},
      {"[" + id + ",3," + t4 + "," + t6 + ",1]", std::nullopt},
      {R"({"size":3,"modified":)" + t4 + "}", std::nullopt},
      {R"({"id":)" + id + R"(,"size":3})", std::nullopt},
      {R"({"id":{"inode":{"device":1,"inode":2},"lowres":[1,2]},"size":3,"modified":)" + t4 + "}",
       std::nullopt},
      {R"({"id":{"ntfs":[1,2]},"size":3,"modified":)" + t4 + "}", std::nullopt},
      {R"({"id":{"lowres":[4294967296,2]},"size":3,"modified":)" + t4 + "}", std::nullopt},
      {R"({"id":{"highres":[1,340282366920938463463374607431768211456]},"size":3,"modified":)" +
           t4 + "}",
       std::nullopt},
      {object("-1"), std::nullopt},
      {object("3.0"), std::nullopt},
      {object("18446744073709551616"), std::nullopt},
      {object("3", R"({"secs_since_epoch":4,"nanos_since_epoch":1000000000})"), std::nullopt},
      {object("3", R"({"secs_since_epoch":1844674407370955,"nanos_since_epoch":0})"), std::nullopt},
      {object("3", R"({"secs_since_epoch":4})"), std::nullopt},
      {R"({"id":)" + id + R"(,"size":3,"modified":)" + t4 + R"(,"last_verified":null})",
       std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::optional<CachedFile> read = parse_cached_file(c.json);
    // Stops before the dereference of `c.record` below, which is only valid when both sides agree
    // that there is a record.
    ASSERT_EQ(read.has_value(), c.record.has_value());
    if (read) {
      EXPECT_TRUE(*read == *c.record);
    }
  }
}

TEST(CachedFile, MatchesOnlyTheSameIdentitySizeAndTime) {
  const CachedFile record{FileId{FileId::LowRes{7, 8}}, 100, at(50, 300), at(60)};
  // The record's `last_verified` has no counterpart here, so it cannot take part in the match.
  const FileFacts same{FileKind::kRegular, 100, 1, at(50, 300), FileId{FileId::LowRes{7, 8}}};
  EXPECT_TRUE(record_matches(record, same));
  struct Change {
    const char* what;
    FileFacts now;
  };
  // Each copy differs from `same` in one fact only, so a comparison that skipped that fact would
  // be caught by its own row.
  FileFacts other_volume = same, other_size = same, touched = same, other_variant = same;
  other_volume.id = FileId{FileId::LowRes{9, 8}};
  other_size.size = 101;
  touched.modified += 1;  // 100 ns later
  // Same numbers, 7 and 8, under another variant: equal fields are not enough.
  other_variant.id = FileId{FileId::HighRes{7, 8}};
  for (const Change& c : {Change{"volume", other_volume}, Change{"size", other_size},
                          Change{"time", touched}, Change{"variant", other_variant}}) {
    EXPECT_FALSE(record_matches(record, c.now)) << c.what;
  }
}

class CachedFileStore : public ::testing::Test {
 protected:
  // A key of 32 equal bytes; different fills give different keys, which is how a test gets a
  // second key that cannot open the first one's values.
  static app::StoreKey key_of(uint8_t fill) {
    std::array<uint8_t, 32> raw;
    raw.fill(fill);
    return app::StoreKey(raw);
  }

  // The order of these members matters: the store is opened inside `dir_` and the partition comes
  // from `store_`. Destruction runs the other way, so the directory goes last.
  TempDir dir_;
  kv::Store store_ = [this] {
    constexpr std::array<std::string_view, 1> kNames = {"verification"};
    return kv::Store::open(dir_ / "db", kNames).value();
  }();
  app::SealedPartition verification_{key_of(1), store_.partition("verification").value()};
};

TEST_F(CachedFileStore, SavedRecordsLoadUnderTheirBlobName) {
  const std::string blob = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  // Nothing saved yet: the answer is no record.
  EXPECT_EQ(load_cached_file(verification_, blob), std::nullopt);
  save_cached_file(verification_, blob, kGolden[2].record);
  EXPECT_EQ(load_cached_file(verification_, blob), kGolden[2].record);
  // The stored value opens to the record's JSON under the blob name's bytes.
  auto stored = app::store_get_sealed(verification_, cache_record_key(blob));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(std::string((*stored)->begin(), (*stored)->end()), kGolden[2].json);

  // A record that cannot be written leaves the earlier one.
  CachedFile before_1970 = kGolden[0].record;
  // File time 1 is 100 ns after 1601, so serializing fails and nothing may be written over the
  // good record.
  before_1970.modified = 1;
  save_cached_file(verification_, blob, before_1970);
  EXPECT_EQ(load_cached_file(verification_, blob), kGolden[2].record);
}

TEST_F(CachedFileStore, UnreadableValuesCountAsNoRecord) {
  const std::string blob = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // Sealed under another key.
  const app::SealedPartition other{key_of(2), verification_.partition};
  // Both handles use the same partition and the same record key; only the sealing key differs. The
  // value is therefore present for `verification_` too, but does not open.
  save_cached_file(other, blob, kGolden[0].record);
  EXPECT_EQ(load_cached_file(other, blob), kGolden[0].record);
  EXPECT_EQ(load_cached_file(verification_, blob), std::nullopt);
  // Opens, but is no record.
  ASSERT_TRUE(app::store_put_sealed(verification_, cache_record_key(blob),
                                    kv::bytes_of(kGolden[0].json + "x")));
  // The seal is fine here, so only the parser can refuse the trailing "x".
  EXPECT_EQ(load_cached_file(verification_, blob), std::nullopt);
  // Not sealed at all.
  ASSERT_TRUE(verification_.partition.put(cache_record_key(blob), kv::bytes_of("short")));
  EXPECT_EQ(load_cached_file(verification_, blob), std::nullopt);
}

}  // namespace
}  // namespace qz::gamefiles
