/*
 * Checks the cipher against the published RFC 8439 example, then with altered inputs, empty
 * inputs, shared buffers and lengths at and past the limit. Tests build their own Rfc8439Vector,
 * so one may flip bytes in its fields without touching another's data.
 */
#include "base/aead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "testing/bytes.h"

namespace qz {
namespace {

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // "0aff" gives 0x0a at i = 0 and 0xff at i = 2; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

using test::bytes_of;

// RFC 8439, section 2.8.2.
struct Rfc8439Vector {
  AeadKey key{std::span<const uint8_t, 32>(
      from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f").data(),
      32)};
  std::vector<uint8_t> nonce = from_hex("070000004041424344454647");
  std::vector<uint8_t> aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::vector<uint8_t> plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  std::string ciphertext_hex =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
      "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
      "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
  std::string tag_hex = "1ae10b594f09e26a7e902ecbd0600691";

  // Points into `nonce`, so it shows later changes to those bytes and must not outlive the vector.
  std::span<const uint8_t, 12> nonce_span() const {
    return std::span<const uint8_t, 12>(nonce.data(), 12);
  }
};

TEST(Aead, SealGivesTheRfc8439CiphertextAndTag) {
  Rfc8439Vector v;
  std::vector<uint8_t> ciphertext(v.plaintext.size());
  Result<AeadTag> tag = aead_seal(v.key, v.nonce_span(), v.aad, v.plaintext, ciphertext);
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ(to_hex(ciphertext), v.ciphertext_hex);
  EXPECT_EQ(to_hex(*tag), v.tag_hex);

  std::vector<uint8_t> opened(ciphertext.size());
  ASSERT_TRUE(aead_open(v.key, v.nonce_span(), v.aad, ciphertext, *tag, opened));
  EXPECT_EQ(opened, v.plaintext);
}

TEST(Aead, OpeningFailsWhenAnyByteOfAnyPartIsFlipped) {
  Rfc8439Vector base;
  const std::vector<uint8_t> ciphertext = from_hex(base.ciphertext_hex);
  const std::vector<uint8_t> tag = from_hex(base.tag_hex);
  enum Part { kKey, kNonce, kAad, kCiphertext, kTag };
  for (Part part : {kKey, kNonce, kAad, kCiphertext, kTag}) {
    // Key 32, nonce 12, associated data 12, ciphertext 114 and tag 16 bytes make 186 openings,
    // each with a single byte changed.
    size_t length = part == kKey          ? 32
                    : part == kNonce      ? 12
                    : part == kAad        ? base.aad.size()
                    : part == kCiphertext ? ciphertext.size()
                                          : 16;
    for (size_t i = 0; i < length; ++i) {
      SCOPED_TRACE(testing::Message() << "part " << part << " byte " << i);
      // Rebuilt for each byte; otherwise flips would pile up and a failure would no longer be owed
      // to byte `i` alone.
      Rfc8439Vector v;
      std::vector<uint8_t> c = ciphertext, t = tag;
      switch (part) {
        case kKey:
          v.key.mutable_bytes()[i] ^= 0x01;
          break;
        case kNonce:
          v.nonce[i] ^= 0x01;
          break;
        case kAad:
          v.aad[i] ^= 0x01;
          break;
        case kCiphertext:
          c[i] ^= 0x80;
          break;
        case kTag:
          t[i] ^= 0x01;
          break;
      }
      // Filled with 0xAA so that the zeros expected below must have been written by the failed
      // open; a buffer that started as zeros would pass untouched.
      std::vector<uint8_t> opened(c.size(), 0xAA);
      Result<void> r = aead_open(v.key, v.nonce_span(), v.aad, c,
                                 std::span<const uint8_t, 16>(t.data(), 16), opened);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kAeadErrorText);
      EXPECT_EQ(opened, std::vector<uint8_t>(c.size(), 0)) << "failed open leaves no plaintext";
    }
  }
}

TEST(Aead, EmptyPlaintextAndEmptyAadRoundTripInPlace) {
  Rfc8439Vector v;
  std::vector<uint8_t> none;
  // Both update loops run zero times here, so this covers a tag made without any data passing
  // through the context.
  Result<AeadTag> tag = aead_seal(v.key, v.nonce_span(), {}, none, none);
  ASSERT_TRUE(tag);
  EXPECT_TRUE(aead_open(v.key, v.nonce_span(), {}, none, *tag, none));
  // Sealing in place (one buffer for plaintext and ciphertext) opens back in place.
  std::vector<uint8_t> buffer = v.plaintext;
  tag = aead_seal(v.key, v.nonce_span(), {}, buffer, buffer);
  ASSERT_TRUE(tag);
  // Without this, a seal and an open that both left the buffer alone would pass.
  EXPECT_NE(buffer, v.plaintext);
  ASSERT_TRUE(aead_open(v.key, v.nonce_span(), {}, buffer, *tag, buffer));
  EXPECT_EQ(buffer, v.plaintext);
}

TEST(Aead, PlaintextOfTheLimitOrLongerIsRefusedBeforeAnyByteIsTouched) {
  // Address space only (no memory behind it): the length check must come before any access.
  const size_t size = kAeadMaxPlaintext + 16;
  // PROT_NONE makes a read or write of any byte fault, so touching the buffer crashes the test
  // rather than passing unnoticed.
  void* area = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(area);
  Rfc8439Vector v;
  for (uint64_t length : {kAeadMaxPlaintext, kAeadMaxPlaintext + 1}) {
    std::span<uint8_t> buffer(bytes, length);
    Result<AeadTag> sealed = aead_seal(v.key, v.nonce_span(), {}, buffer, buffer);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), kAeadErrorText);
  }
  munmap(area, size);
}

}  // namespace
}  // namespace qz
