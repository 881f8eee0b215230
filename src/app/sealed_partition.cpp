/*
 * Seals values on their way into a partition and opens them on their way out, with the key kept
 * beside the partition. A put seals first and then stores; a get fetches and then opens. Store
 * failures gain a prefix, while cipher failures are passed on with their own text.
 */
#include "app/sealed_partition.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/random.h"

namespace qz::app {

std::string store_error_text(const kv::Error& error) {
  return fmt::format("local store: {}", error.message);
}

Result<kv::Bytes> open_sealed_value(const StoreKey& key, kv::ByteView stored) {
  if (stored.size() < kAeadNonceSize)
    return fail(std::string(kTooShortText));
  // From 12 to 27 bytes there is a nonce but no room for a whole tag. Returning here also keeps
  // the unsigned subtraction below from wrapping around.
  if (stored.size() < kSealedOverhead)
    return fail(std::string(kAeadErrorText));
  // Forty stored bytes leave 12 of plaintext; exactly 28 leave none, which is a valid empty value.
  kv::Bytes plaintext(stored.size() - kSealedOverhead);
  auto opened = aead_open(key, stored.first<kAeadNonceSize>(), {},
                          stored.subspan(kAeadNonceSize, plaintext.size()),
                          stored.last<kAeadTagSize>(), plaintext);
  if (!opened)
    return fail(opened.error());
  return plaintext;
}

Result<std::optional<kv::Bytes>> store_get_sealed(const SealedPartition& partition,
                                                  kv::ByteView key) {
  auto stored = partition.partition.get(key);
  if (!stored)
    return fail(store_error_text(stored.error()));
  // An absent key is a success without a value, distinct from both a failure and a stored empty
  // value.
  if (!*stored)
    return std::nullopt;
  auto plaintext = open_sealed_value(partition.key, **stored);
  if (!plaintext)
    return fail(plaintext.error());
  return std::move(*plaintext);
}

Result<kv::Bytes> seal_value(const StoreKey& key, kv::ByteView value) {
  // Refused before the buffer is allocated; the cipher would refuse it too.
  if (value.size() >= kAeadMaxPlaintext)
    return fail(std::string(kAeadErrorText));
  kv::Bytes sealed(value.size() + kSealedOverhead);
  std::span<uint8_t> out(sealed);
  // The nonce must be in place before sealing, which reads it from this buffer. Repeating one
  // under the same key would break the cipher's secrecy and authentication.
  fill_random(out.first<kAeadNonceSize>());
  auto tag = aead_seal(key, out.first<kAeadNonceSize>(), {}, value,
                       out.subspan(kAeadNonceSize, value.size()));
  if (!tag)
    return fail(tag.error());
  std::copy(tag->begin(), tag->end(), out.last<kAeadTagSize>().begin());
  return sealed;
}

Result<void> store_put_sealed(const SealedPartition& partition,
                              kv::ByteView key,
                              kv::ByteView value) {
  // Sealing comes first, so a value that cannot be sealed never reaches the store.
  Result<kv::Bytes> sealed = seal_value(partition.key, value);
  if (!sealed)
    return fail(std::move(sealed.error()));
  if (auto put = partition.partition.put(key, *sealed); !put)
    return fail(store_error_text(put.error()));
  return {};
}

}  // namespace qz::app
