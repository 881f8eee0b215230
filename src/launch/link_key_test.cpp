#include "launch/link_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "base/little_endian.h"
#include "base/random.h"
#include "launch/testing/link_bytes.h"

namespace qz::launch {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::from_hex;

uint64_t counter_of(const Bytes& body) {
  LeReader reader(std::span<const uint8_t>(body).subspan(4, 8));
  return *reader.integer<uint64_t>();
}

std::shared_ptr<LinkKey> test_key() {
  return std::make_shared<LinkKey>(AeadKey(random_bytes<32>()));
}

TEST(LinkKey, TheLinkKeyIsTheSessionKeyXorTheMask) {
  const Bytes session =
      from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes mask = from_hex("ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00");
  const std::string mask_text(mask.begin(), mask.end());
  std::shared_ptr<LinkKey> key =
      make_link_key(SecretKey<32>(std::span<const uint8_t, 32>(session)), Scrambled::of(mask_text));
  EXPECT_EQ(testing::hex(Bytes(key->key.bytes().begin(), key->key.bytes().end())),
            "ff01fd03fb05f907f709f50bf30df10fef11ed13eb15e917e719e51be31de11f");
  EXPECT_EQ(key->send_counter.load(), 0u);
  EXPECT_THROW(make_link_key(SecretKey<32>(), Scrambled::of("short")), std::invalid_argument);
}

TEST(LinkKey, SealsCarryTheCounterAndOpenBack) {
  std::shared_ptr<LinkKey> key = test_key();
  const Bytes plaintext = {0x03, 0x01};
  Result<Bytes> first = seal_body(*key, plaintext);
  Result<Bytes> second = seal_body(*key, plaintext);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 12u + 2 + 16);
  EXPECT_EQ(counter_of(*first), 0u);
  EXPECT_EQ(counter_of(*second), 1u);
  EXPECT_EQ(open_body(*key, *first), plaintext);
  EXPECT_EQ(open_body(*key, *second), plaintext);
}

TEST(LinkKey, APinnedNonceSealsAsTheCipherDoesWithoutAssociatedData) {
  const AeadKey key(random_bytes<32>());
  const LinkNonce nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes plaintext = {0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  Result<Bytes> body = seal_with_nonce(key, nonce, plaintext);
  ASSERT_TRUE(body);
  Bytes ciphertext(plaintext.size());
  Result<AeadTag> tag = aead_seal(key, nonce, {}, plaintext, ciphertext);
  ASSERT_TRUE(tag);
  EXPECT_EQ(*body,
            Bytes(nonce.begin(), nonce.end()) + ciphertext + Bytes(tag->begin(), tag->end()));
}

TEST(LinkKey, OpeningGivesNothingForShortOrAlteredBodies) {
  std::shared_ptr<LinkKey> key = test_key();
  Result<Bytes> sealed = seal_body(*key, Bytes{0x07, 0x02});
  ASSERT_TRUE(sealed);
  Result<Bytes> empty = seal_body(*key, Bytes{});
  ASSERT_TRUE(empty);
  Bytes flipped_tag = *sealed;
  flipped_tag.back() ^= 0x01;
  Bytes flipped_text = *sealed;
  flipped_text[12] ^= 0x80;
  Bytes flipped_nonce = *sealed;
  flipped_nonce[4] ^= 0x01;
  struct Case {
    const char* name;
    Bytes body;
    std::optional<Bytes> plaintext;
  };
  const Case cases[] = {
      {"sealed", *sealed, Bytes{0x07, 0x02}},
      {"sealed empty plaintext", *empty, Bytes{}},
      {"11 bytes", Bytes(11, 0), std::nullopt},
      {"12 bytes", Bytes(sealed->begin(), sealed->begin() + 12), std::nullopt},
      {"27 bytes", Bytes(sealed->begin(), sealed->begin() + 27), std::nullopt},
      {"flipped tag byte", flipped_tag, std::nullopt},
      {"flipped ciphertext byte", flipped_text, std::nullopt},
      {"flipped counter byte", flipped_nonce, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(open_body(*key, c.body), c.plaintext) << c.name;
  std::shared_ptr<LinkKey> other = test_key();
  EXPECT_EQ(open_body(*other, *sealed), std::nullopt);
}

TEST(LinkKey, SealHexIsTheSameSealAsText) {
  std::shared_ptr<LinkKey> key = test_key();
  const std::string config = R"({"windowMode":1})";
  const Bytes plaintext(config.begin(), config.end());
  const std::regex form("^[0-9a-f]{24}:[0-9a-f]+$");
  for (uint64_t expected_counter : {0u, 1u}) {
    Result<std::string> text = seal_hex(*key, plaintext);
    ASSERT_TRUE(text);
    ASSERT_TRUE(std::regex_match(*text, form)) << *text;
    ASSERT_EQ(text->size(), 24 + 1 + 2 * (plaintext.size() + 16));
    const Bytes body = from_hex(text->substr(0, 24)) + from_hex(text->substr(25));
    EXPECT_EQ(counter_of(body), expected_counter);
    EXPECT_EQ(open_body(*key, body), plaintext);
  }
}

TEST(LinkKey, ThreadsSealingAtOnceNeverShareACounter) {
  std::shared_ptr<LinkKey> key = test_key();
  constexpr int kThreads = 8;
  constexpr int kSeals = 500;
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&key, &seen, t] {
      for (int i = 0; i < kSeals; ++i) {
        Result<Bytes> body =
            t % 2 == 0 ? seal_body(*key, Bytes{0x03, 0x01}) : [&]() -> Result<Bytes> {
          Result<std::string> text = seal_hex(*key, Bytes{1});
          if (!text)
            return fail(text.error());
          return from_hex(text->substr(0, 24));
        }();
        ASSERT_TRUE(body);
        seen[t].push_back(counter_of(*body));
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<uint64_t> all;
  for (const auto& counters : seen)
    all.insert(counters.begin(), counters.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kSeals});
  EXPECT_EQ(*all.rbegin(), uint64_t{kThreads * kSeals - 1});
  EXPECT_EQ(key->send_counter.load(), uint64_t{kThreads * kSeals});
}

TEST(LinkKey, TheKeyBytesAreWipedWhenTheKeyGoesAway) {
  alignas(LinkKey) unsigned char storage[sizeof(LinkKey)];
  auto* key = new (storage) LinkKey(AeadKey(random_bytes<32>()));
  const uint8_t* bytes = key->key.bytes().data();
  ASSERT_NE(Bytes(bytes, bytes + 32), Bytes(32, 0));
  key->~LinkKey();
  EXPECT_EQ(Bytes(bytes, bytes + 32), Bytes(32, 0));
}

}  // namespace
}  // namespace qz::launch
