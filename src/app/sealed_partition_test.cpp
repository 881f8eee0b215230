/*
 * Exercises sealed storage against a real key-value store in a temporary directory: values go in
 * through store_put_sealed or seal_value and come back through store_get_sealed or
 * open_sealed_value. The fixture gives each test two partitions of one store under the same key.
 * raw() reads stored bytes past the sealing layer, so tests can check the layout, move bytes about
 * or damage them.
 */
#include "app/sealed_partition.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/temp_dir.h"

namespace qz::app {
namespace {

kv::Bytes bytes(std::string_view text) {
  return kv::Bytes(text.begin(), text.end());
}

StoreKey key_of(uint8_t fill) {
  std::array<uint8_t, 32> raw;
  raw.fill(fill);
  return StoreKey(raw);
}

// Throws on failure because the fixture calls it from a member initialiser, where ASSERT_* cannot
// be used. The names must cover those the fixture passes to partition().
kv::Store open_test_store(const std::filesystem::path& dir) {
  constexpr std::array<std::string_view, 2> kNames = {"auth", "config"};
  auto store = kv::Store::open(dir, kNames);
  if (!store)
    throw std::runtime_error(store.error().message);
  return *store;
}

class SealedPartitionTest : public ::testing::Test {
 protected:
  kv::Bytes raw(const SealedPartition& p, std::string_view key) {
    return p.partition.get(kv::bytes_of(key)).value().value();
  }

  // Declaration order matters: the store opens inside dir_ and the partitions come from store_.
  // Destruction runs in reverse, so dir_ outlives the store.
  TempDir dir_;
  kv::Store store_ = open_test_store(dir_ / "db");
  SealedPartition auth_{key_of(7), store_.partition("auth").value()};
  SealedPartition config_{key_of(7), store_.partition("config").value()};
};

TEST_F(SealedPartitionTest, SealsToNonceCiphertextTagAndOpens) {
  for (std::string_view plaintext : {"", "1", "{\"sub\":\"player\"}"}) {
    ASSERT_TRUE(store_put_sealed(auth_, kv::bytes_of("k"), kv::bytes_of(plaintext)));
    // 28 is the 12-byte nonce plus the 16-byte tag: the empty text is stored as 28 bytes, "1" as
    // 29.
    EXPECT_EQ(raw(auth_, "k").size(), plaintext.size() + 28);
    auto read = store_get_sealed(auth_, kv::bytes_of("k"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->has_value()) << "an empty plaintext is still a present key";
    EXPECT_EQ(**read, bytes(plaintext));
  }
}

TEST_F(SealedPartitionTest, ValuesSealedForABatchReadBackLikeStoredOnes) {
  kv::WriteBatch batch;
  for (std::string_view key : {"a", "b"}) {
    auto sealed = seal_value(auth_.key, kv::bytes_of(key));
    ASSERT_TRUE(sealed) << sealed.error();
    batch.put(kv::bytes_of(key), *sealed);
  }
  ASSERT_TRUE(auth_.partition.write(batch));
  EXPECT_EQ(store_get_sealed(auth_, kv::bytes_of("a")).value(), bytes("a"));
  EXPECT_EQ(store_get_sealed(auth_, kv::bytes_of("b")).value(), bytes("b"));
  EXPECT_EQ(raw(auth_, "a").size(), 1u + kSealedOverhead);
}

TEST_F(SealedPartitionTest, SealingTwiceGivesDifferentBytes) {
  ASSERT_TRUE(store_put_sealed(auth_, kv::bytes_of("a"), kv::bytes_of("same")));
  ASSERT_TRUE(store_put_sealed(auth_, kv::bytes_of("b"), kv::bytes_of("same")));
  kv::Bytes a = raw(auth_, "a"), b = raw(auth_, "b");
  EXPECT_NE(a, b);
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 12, b.begin())) << "fresh nonce per write";
  EXPECT_EQ(open_sealed_value(auth_.key, a).value(), bytes("same"));
  EXPECT_EQ(open_sealed_value(auth_.key, b).value(), bytes("same"));
}

TEST_F(SealedPartitionTest, AbsentAndRemovedKeysReadAsAbsent) {
  // The read itself succeeds and holds no value; an absent key is not an error.
  EXPECT_EQ(store_get_sealed(auth_, kv::bytes_of("never")).value(), std::nullopt);
  ASSERT_TRUE(store_put_sealed(auth_, kv::bytes_of("gone"), kv::bytes_of("v")));
  ASSERT_TRUE(auth_.partition.remove(kv::bytes_of("gone")));
  EXPECT_EQ(store_get_sealed(auth_, kv::bytes_of("gone")).value(), std::nullopt);
}

TEST_F(SealedPartitionTest, ValueCopiedToAnotherKeyOrPartitionStillOpens) {
  ASSERT_TRUE(store_put_sealed(auth_, kv::bytes_of("from"), kv::bytes_of("moved")));
  // Sealing covers neither the key name nor the partition, so the copied bytes open here, given
  // that config_ has the same key as auth_.
  ASSERT_TRUE(config_.partition.put(kv::bytes_of("to"), raw(auth_, "from")));
  EXPECT_EQ(store_get_sealed(config_, kv::bytes_of("to")).value(), bytes("moved"));
}

TEST_F(SealedPartitionTest, TamperedValuesFailAndStayStored) {
  ASSERT_TRUE(store_put_sealed(auth_, kv::bytes_of("good"), kv::bytes_of("twenty-byte secret!!")));
  const kv::Bytes good = raw(auth_, "good");
  // 20 bytes of text plus 28: offsets 0-11 are the nonce, 12-31 the ciphertext, 32-47 the tag.
  ASSERT_EQ(good.size(), 48u);
  auto flipped = [&](size_t at) {
    kv::Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  const std::string aead(kAeadErrorText);
  struct Case {
    const char* name;
    kv::Bytes stored;
    std::string error;
  };
  // Under 12 bytes there is no whole nonce, which gives the length error. From 12 on the AEAD
  // check fails instead, even at 27 bytes, where 15 follow the nonce and the tag needs 16.
  const Case cases[] = {
      {"0 bytes", {}, std::string(kTooShortText)},
      {"11 bytes", kv::Bytes(11, 0xAB), std::string(kTooShortText)},
      {"12 bytes", kv::Bytes(12, 0xAB), aead},
      {"27 bytes", kv::Bytes(27, 0xAB), aead},
      {"flipped nonce byte", flipped(3), aead},
      {"flipped ciphertext byte", flipped(12 + 5), aead},
      {"flipped tag byte", flipped(good.size() - 1), aead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(auth_.partition.put(kv::bytes_of(c.name), c.stored));
    auto read = store_get_sealed(auth_, kv::bytes_of(c.name));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    EXPECT_EQ(raw(auth_, c.name), c.stored) << "reading never repairs or deletes";
  }

  // Same partition, other key: a wrong key gives the same error text as damaged bytes.
  SealedPartition other_key{key_of(8), auth_.partition};
  auto read = store_get_sealed(other_key, kv::bytes_of("good"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), aead);
  EXPECT_EQ(raw(auth_, "good"), good);
}

TEST(StoreErrorTextTest, PrefixNamesTheStore) {
  EXPECT_EQ(store_error_text({"database is locked"}), "local store: database is locked");
}

}  // namespace
}  // namespace qz::app
