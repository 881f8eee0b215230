#include "gamefiles/manifest_split.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::gamefiles {
namespace {

const std::string kHashA = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kHashB = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kHashC = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

RawEntry plain(std::string hash) {
  return RawEntry{RawEntry::Plain{std::move(hash)}};
}

RawEntry encrypted(std::string k, std::string o, std::string e) {
  return RawEntry{RawEntry::Encrypted{std::move(k), std::move(o), std::move(e)}};
}

TEST(SplitManifest, GivesTheOwnHashesAndTheEncryptedEntriesKeyedAsWritten) {
  RawManifest manifest{9,
                       {{"Data\\UI\\menu.png", plain(kHashA)},
                        {"quor.exe", plain(kHashB)},
                        {"data/secret.pak", encrypted("key text", kHashC, kHashA)}}};
  Result<SplitManifest> split = split_manifest(manifest);
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->version, 9u);
  EXPECT_EQ(split->own_hashes, (std::map<std::string, std::string>{{"Data\\UI\\menu.png", kHashA},
                                                                   {"quor.exe", kHashB},
                                                                   {"data/secret.pak", kHashC}}));
  EXPECT_EQ(split->encrypted_entries, (std::map<std::string, EncryptedBlob>{
                                          {"data/secret.pak", EncryptedBlob{kHashA, "key text"}}}));
  EXPECT_TRUE(split_manifest(RawManifest{}).has_value());
}

// One unsafe name refuses the whole manifest, so a run stops before it touches anything.
TEST(SplitManifest, RefusesUnsafePathsAndBlobNames) {
  struct Case {
    std::string path;
    RawEntry entry;
    std::string error;
  };
  const Case cases[] = {
      {"../x", plain(kHashA),
       "Invalid manifest: unsafe path \"../x\": \".\" and \"..\" are not allowed"},
      {"/abs", plain(kHashA),
       "Invalid manifest: unsafe path \"/abs\": absolute paths are not allowed"},
      {"a/../../b", plain(kHashA),
       "Invalid manifest: unsafe path \"a/../../b\": \".\" and \"..\" are not allowed"},
      {"a\\..\\b", plain(kHashA),
       "Invalid manifest: unsafe path \"a\\\\..\\\\b\": \".\" and \"..\" are not allowed"},
      {"", plain(kHashA), "Invalid manifest: unsafe path \"\": it is empty"},
      {"ok.txt", plain("../Quor/x"), "Invalid manifest: unsafe blob name \"../Quor/x\""},
      {"ok.txt", encrypted("k", kHashA, "a/b"), "Invalid manifest: unsafe blob name \"a/b\""},
      {"ok.txt", encrypted("k", kHashA, ""), "Invalid manifest: unsafe blob name \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RawManifest manifest{1, {{"fine/file.txt", plain(kHashB)}, {c.path, c.entry}}};
    Result<SplitManifest> split = split_manifest(manifest);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error(), c.error);
  }
  // `o` and `k` name no file; they are handed on unchecked.
  EXPECT_TRUE(split_manifest(RawManifest{1, {{"a", encrypted("../k", "../o", kHashA)}}}));
  // The first refusal in path order is the one reported.
  RawManifest two{1, {{"b/../..", plain(kHashA)}, {"a", plain("x/y")}}};
  EXPECT_EQ(split_manifest(two).error(), "Invalid manifest: unsafe blob name \"x/y\"");
}

}  // namespace
}  // namespace qz::gamefiles
