// ChaCha20-Poly1305 (RFC 8439) of the game's end of the game link, in portable C++ with no
// library: it builds natively and with mingw for Windows programs, and being written apart from
// the launcher's cipher (OpenSSL), a fault in how one end uses the cipher cannot pass on both.
//
// Threads: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz_game {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 12>;
using Tag = std::array<uint8_t, 16>;

// The ChaCha20 keystream XORed over `data` from block `counter` on (RFC 8439 section 2.4).
Bytes chacha20_xor(const Key& key, uint32_t counter, const Nonce& nonce, const Bytes& data);

// Poly1305 of `message` under a one-time key (section 2.5).
Tag poly1305(const std::array<uint8_t, 32>& one_time_key, const Bytes& message);

// The AEAD construction (section 2.8): ciphertext followed by the 16-byte tag.
Bytes aead_seal(const Key& key, const Nonce& nonce, const Bytes& aad, const Bytes& plaintext);

// Opens ciphertext followed by its tag; false (and `plaintext` left empty) when the input is
// shorter than a tag or the tag does not match (compared in constant time).
bool aead_open(const Key& key,
               const Nonce& nonce,
               const Bytes& aad,
               const Bytes& sealed,
               Bytes& plaintext);

}  // namespace qz_game
