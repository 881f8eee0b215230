// ChaCha20-Poly1305 authenticated encryption (RFC 8439, IETF form: 32-byte key, 12-byte nonce,
// 16-byte tag kept apart from the ciphertext), on OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace qz {

using AeadKey = SecretKey<32>;
using AeadTag = std::array<uint8_t, 16>;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadTagSize = 16;

// A plaintext this long or longer cannot be sealed: the 32-bit block counter of RFC 8439 would
// wrap (2^32 blocks of 64 bytes, less the block that keys Poly1305).
inline constexpr uint64_t kAeadMaxPlaintext = (uint64_t{1} << 38) - 64;

// The one text of every failure of the cipher: a tag that does not match (wrong key, altered
// bytes, or too short to hold a tag) and a message too long to seal.
inline constexpr std::string_view kAeadErrorText = "authenticated encryption error (aead)";

// Encrypts `plaintext` into `ciphertext` (same size; the two may be the same buffer) and gives
// the tag over `aad` and the ciphertext. Fails with kAeadErrorText when the plaintext is too long.
Result<AeadTag> aead_seal(const AeadKey& key,
                          std::span<const uint8_t, kAeadNonceSize> nonce,
                          std::span<const uint8_t> aad,
                          std::span<const uint8_t> plaintext,
                          std::span<uint8_t> ciphertext);

// Checks `tag` over `aad` and `ciphertext` (in constant time) and decrypts into `plaintext`
// (same size; may be the same buffer). On failure, kAeadErrorText, and `plaintext` is zeroed.
Result<void> aead_open(const AeadKey& key,
                       std::span<const uint8_t, kAeadNonceSize> nonce,
                       std::span<const uint8_t> aad,
                       std::span<const uint8_t> ciphertext,
                       std::span<const uint8_t, kAeadTagSize> tag,
                       std::span<uint8_t> plaintext);

}  // namespace qz
