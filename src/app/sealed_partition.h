// Sealed values of the local store: every value in a sealed partition is
//   nonce (12 bytes, fresh from the system generator per write) ‖ ciphertext ‖ tag (16 bytes),
// ChaCha20-Poly1305 under the store key with empty associated data. Neither the record's key
// nor the partition is bound into the tag, so a sealed value still opens when copied elsewhere.
// A sealed value is always the plaintext length plus 28 bytes.
//
// `store_get_sealed` and `store_put_sealed` are the only way to sealed values, with
// `seal_value` for puts gathered in a write batch; removal needs no sealing
// (`partition.remove`, its failure through `store_error_text`). None of these holds a
// lock of its own: they may be called from any thread at once, and each touches one key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/aead.h"
#include "base/kv_store.h"
#include "base/result.h"

namespace qz::app {

// The 32-byte key of every sealed partition (see `derive_store_key`).
using StoreKey = AeadKey;

inline constexpr size_t kSealedOverhead = kAeadNonceSize + kAeadTagSize;
inline constexpr std::string_view kTooShortText =
    "stored value is too short to be a valid ciphertext";

// One partition whose values are all sealed, with the key that seals them. Copies share the
// partition.
struct SealedPartition {
  StoreKey key;
  kv::Partition partition;
};

// The text of a store failure: "local store: " and the store's own description.
std::string store_error_text(const kv::Error& error);

// The plaintext of a sealed value. Fails with kTooShortText below 12 bytes and with the
// cipher's text (kAeadErrorText) when there is no room for a tag or the tag does not match.
Result<kv::Bytes> open_sealed_value(const StoreKey& key, kv::ByteView stored);

// `value` sealed under a fresh nonce, as stored: for a kv::WriteBatch that writes many records
// in one transaction. Fails with the cipher's text (kAeadErrorText) for a value too long to seal.
Result<kv::Bytes> seal_value(const StoreKey& key, kv::ByteView value);

// The plaintext under `key`, nullopt when the key is absent, or the text of what failed (the
// store's, or `open_sealed_value`'s). A value that fails to open stays stored as it was.
Result<std::optional<kv::Bytes>> store_get_sealed(const SealedPartition& partition,
                                                  kv::ByteView key);

// Seals `value` under a fresh nonce and stores it under `key`, replacing any earlier value.
// A failed write leaves the earlier value in place.
Result<void> store_put_sealed(const SealedPartition& partition,
                              kv::ByteView key,
                              kv::ByteView value);

}  // namespace qz::app
