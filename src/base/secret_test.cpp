/*
 * Tests that wiping zeroes memory, that a key does so on destruction, and that random bytes look
 * random.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

#include <new>

#include "base/random.h"

namespace qz {
namespace {

TEST(Secret, WipeZeroesBytesAndEmptiesTexts) {
  std::vector<uint8_t> bytes{1, 2, 3};
  wipe(bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0}));
  std::string token = "refresh-token-value-longer-than-small-buffer";
  // Taken before the wipe, since the emptied string no longer gives the old length.
  const char* data = token.data();
  size_t size = token.size();
  wipe(token);
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(std::string(data, size), std::string(size, '\0'));
}

TEST(Secret, KeyWipesItselfWhenDestroyed) {
  alignas(SecretKey<32>) unsigned char storage[sizeof(SecretKey<32>)];
  auto* key = new (storage) SecretKey<32>(random_bytes<32>());
  const uint8_t* bytes = key->bytes().data();
  // Rules out a key that was zero from the start, which would make the final check pass without a
  // wipe.
  ASSERT_NE(std::vector<uint8_t>(bytes, bytes + 32), std::vector<uint8_t>(32, 0));
  SecretKey<32> copy = *key;
  EXPECT_TRUE(std::equal(copy.bytes().begin(), copy.bytes().end(), bytes));
  key->~SecretKey<32>();
  EXPECT_EQ(std::vector<uint8_t>(storage, storage + 32), std::vector<uint8_t>(32, 0));
}

TEST(Random, DrawsDifferAndFillLongBuffers) {
  EXPECT_NE(random_bytes<16>(), random_bytes<16>());
  std::vector<uint8_t> big(1 << 20, 0);
  fill_random(big);
  size_t zeros = std::count(big.begin(), big.end(), 0);
  // Of 1048576 bytes about 4096 should be zero; the limit is 8192, so a large unfilled stretch
  // fails.
  EXPECT_LT(zeros, big.size() / 128);  // about 1/256 expected
}

}  // namespace
}  // namespace qz
