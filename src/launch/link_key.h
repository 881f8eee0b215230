// `LinkKey`, the key holder of one game start, and the sealing of the game link: every frame
// body and every `seal_hex` value is ChaCha20-Poly1305 under the link key with no associated
// data, laid out as nonce (12 bytes) | ciphertext | tag (16 bytes). The launcher's nonces are 4
// random bytes followed by the key's send counter as a u64 little-endian, so two seals under one
// key never share a nonce.
//
// Threads: a LinkKey is shared (std::shared_ptr) by the launch, the link server, the game session
// and the message command; its key never changes and its counter is one atomic, so any number of
// threads may seal and open at once. The key bytes are wiped when the last holder lets go.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/aead.h"
#include "base/result.h"
#include "base/scrambled.h"
#include "base/secret.h"

namespace qz::launch {

using LinkNonce = std::array<uint8_t, kAeadNonceSize>;

struct LinkKey {
  explicit LinkKey(const AeadKey& link_key) : key(link_key) {}
  LinkKey(const LinkKey&) = delete;
  LinkKey& operator=(const LinkKey&) = delete;

  // The next nonce: 4 random bytes, then the send counter (fetch-and-add 1, starting at 0).
  LinkNonce next_nonce();

  const AeadKey key;
  std::atomic<uint64_t> send_counter{0};
};

// The LinkKey of one game start: the session key XOR the 32-byte key mask (a build setting shared
// with the game's shim), its counter at 0. Throws std::invalid_argument when the mask is not 32
// bytes (a built-in mask is checked when configuring).
std::shared_ptr<LinkKey> make_link_key(const SecretKey<32>& session_key, const Scrambled& key_mask);

// Seals `plaintext` under `key` with `nonce`: nonce | ciphertext | tag. Fails with the cipher's
// text when the plaintext is too long to seal.
Result<std::vector<uint8_t>> seal_with_nonce(const AeadKey& key,
                                             const LinkNonce& nonce,
                                             std::span<const uint8_t> plaintext);

// Seals `plaintext` with the key's next nonce.
Result<std::vector<uint8_t>> seal_body(LinkKey& key, std::span<const uint8_t> plaintext);

// Opens a sealed body (nonce: its first 12 bytes; then ciphertext and tag). Nothing when the body
// is too short to hold a nonce and a tag or when the tag does not verify.
std::optional<std::vector<uint8_t>> open_body(const LinkKey& key, std::span<const uint8_t> body);

// The same seal as text, for the game's environment: the nonce as 24 lower-case hex digits, ':',
// then ciphertext and tag in lower-case hex.
Result<std::string> seal_hex(LinkKey& key, std::span<const uint8_t> plaintext);

}  // namespace qz::launch
