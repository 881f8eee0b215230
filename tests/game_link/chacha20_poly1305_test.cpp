#include "chacha20_poly1305.h"

#include <gtest/gtest.h>

#include "game_link_end.h"
#include "rfc8439_vectors.h"

namespace qz_game {
namespace {

template <size_t N>
std::array<uint8_t, N> fixed(const std::string& hex) {
  const Bytes bytes = bytes_from_hex(hex).value();
  EXPECT_EQ(bytes.size(), N);
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

TEST(GameEndCipher, SealsAndOpensRfc8439sVectors) {
  for (const AeadVector& v : rfc8439_aead_vectors()) {
    const Key key = fixed<32>(v.key);
    const Nonce nonce = fixed<12>(v.nonce);
    const Bytes aad = bytes_from_hex(v.aad).value();
    const Bytes plaintext(v.plaintext.begin(), v.plaintext.end());
    const Bytes sealed = bytes_from_hex(v.sealed).value();
    EXPECT_EQ(hex_of(aead_seal(key, nonce, aad, plaintext)), v.sealed) << v.name;
    Bytes opened;
    EXPECT_TRUE(aead_open(key, nonce, aad, sealed, opened)) << v.name;
    EXPECT_EQ(opened, plaintext) << v.name;
    // Any flipped bit of the tag, the ciphertext or the associated data fails the open.
    for (size_t at : {size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
      Bytes altered = sealed;
      altered[at] ^= 0x01;
      EXPECT_FALSE(aead_open(key, nonce, aad, altered, opened)) << v.name << " byte " << at;
      EXPECT_TRUE(opened.empty());
    }
    Bytes other_aad = aad;
    other_aad[0] ^= 0x80;
    EXPECT_FALSE(aead_open(key, nonce, other_aad, sealed, opened)) << v.name;
  }
  Bytes opened;
  EXPECT_FALSE(aead_open(Key{}, Nonce{}, {}, Bytes(15, 0), opened));
}

TEST(GameEndCipher, Poly1305OnRfc8439sExample) {
  const PolyVector& p = rfc8439_poly1305_vector();
  const Tag tag = poly1305(fixed<32>(p.key), Bytes(p.message.begin(), p.message.end()));
  EXPECT_EQ(hex_of(Bytes(tag.begin(), tag.end())), p.tag);
  EXPECT_TRUE(rfc8439_vectors_pass());
}

}  // namespace
}  // namespace qz_game
