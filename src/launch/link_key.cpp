#include "launch/link_key.h"

#include <stdexcept>

#include "base/hash.h"
#include "base/little_endian.h"
#include "base/random.h"

namespace qz::launch {

LinkNonce LinkKey::next_nonce() {
  LinkNonce nonce;
  fill_random(std::span(nonce).first<4>());
  LeWriter writer(std::span<uint8_t>(nonce).subspan(4));
  writer.integer<uint64_t>(send_counter.fetch_add(1));
  return nonce;
}

std::shared_ptr<LinkKey> make_link_key(const SecretKey<32>& session_key,
                                       const Scrambled& key_mask) {
  std::optional<SecretKey<32>> mask = key_mask.reveal_key<32>();
  if (!mask)
    throw std::invalid_argument("make_link_key: the key mask is not 32 bytes");
  AeadKey link_key;
  for (size_t i = 0; i < 32; ++i)
    link_key.mutable_bytes()[i] = session_key.bytes()[i] ^ mask->bytes()[i];
  return std::make_shared<LinkKey>(link_key);
}

Result<std::vector<uint8_t>> seal_with_nonce(const AeadKey& key,
                                             const LinkNonce& nonce,
                                             std::span<const uint8_t> plaintext) {
  if (plaintext.size() >= kAeadMaxPlaintext)
    return fail(std::string(kAeadErrorText));
  std::vector<uint8_t> body(kAeadNonceSize + plaintext.size() + kAeadTagSize);
  std::copy(nonce.begin(), nonce.end(), body.begin());
  std::span<uint8_t> ciphertext = std::span(body).subspan(kAeadNonceSize, plaintext.size());
  Result<AeadTag> tag = aead_seal(key, nonce, {}, plaintext, ciphertext);
  if (!tag)
    return fail(std::move(tag.error()));
  std::copy(tag->begin(), tag->end(), body.end() - kAeadTagSize);
  return body;
}

Result<std::vector<uint8_t>> seal_body(LinkKey& key, std::span<const uint8_t> plaintext) {
  return seal_with_nonce(key.key, key.next_nonce(), plaintext);
}

std::optional<std::vector<uint8_t>> open_body(const LinkKey& key, std::span<const uint8_t> body) {
  if (body.size() < kAeadNonceSize + kAeadTagSize)
    return std::nullopt;
  const auto nonce = body.first<kAeadNonceSize>();
  const auto ciphertext = body.subspan(kAeadNonceSize, body.size() - kAeadNonceSize - kAeadTagSize);
  const auto tag = body.last<kAeadTagSize>();
  std::vector<uint8_t> plaintext(ciphertext.size());
  if (!aead_open(key.key, nonce, {}, ciphertext, tag, plaintext))
    return std::nullopt;
  return plaintext;
}

Result<std::string> seal_hex(LinkKey& key, std::span<const uint8_t> plaintext) {
  Result<std::vector<uint8_t>> body = seal_body(key, plaintext);
  if (!body)
    return fail(std::move(body.error()));
  const std::span<const uint8_t> sealed(*body);
  return to_hex(sealed.first(kAeadNonceSize)) + ":" + to_hex(sealed.subspan(kAeadNonceSize));
}

}  // namespace qz::launch
