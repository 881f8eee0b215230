/*
 * Runs ChaCha20-Poly1305 through OpenSSL's EVP interface. Sealing and opening share one path:
 * start() makes a context for a direction, feed_aad() and transform() push the data through, and
 * the final call settles the tag. The order is fixed, since all associated data must go in before
 * the first byte of text. Mismatched buffer sizes throw as a caller's mistake, while failures on
 * the context come back as one text.
 */
#include "base/aead.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace qz {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once per process; the per-operation state (and its copy of the key, which OpenSSL
// wipes when the context is freed) is built afresh for every seal and open.
const EVP_CIPHER* cipher() {
  // Static locals are initialised under the language's own lock, so threads may race here. If the
  // fetch throws, the static stays unset and the next call tries again.
  static const EVP_CIPHER* fetched = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (c == nullptr)
      throw std::runtime_error("cipher ChaCha20-Poly1305 is not available");
    return c;
  }();
  return fetched;
}

// EVP's update takes int lengths; long inputs go through in pieces.
constexpr size_t kPiece = size_t{1} << 30;

bool feed_aad(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> aad) {
  // For 2^31 + 5 bytes `at` takes 0, 2^30 and 2^31, giving pieces of 2^30, 2^30 and 5. An empty
  // span makes no call at all.
  for (size_t at = 0; at < aad.size(); at += kPiece) {
    int n = static_cast<int>(std::min(kPiece, aad.size() - at));
    int out_len = 0;
    // A null output tells EVP that the bytes are associated data: authenticated, not encrypted.
    if (EVP_CipherUpdate(ctx, nullptr, &out_len, aad.data() + at, n) != 1)
      return false;
  }
  return true;
}

bool transform(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> in, std::span<uint8_t> out) {
  for (size_t at = 0; at < in.size(); at += kPiece) {
    int n = static_cast<int>(std::min(kPiece, in.size() - at));
    int out_len = 0;
    // A stream cipher gives as many bytes as it takes in each update; a different count would put
    // the next piece at the wrong offset.
    if (EVP_CipherUpdate(ctx, out.data() + at, &out_len, in.data() + at, n) != 1 || out_len != n)
      return false;
  }
  return true;
}

Ctx start(const AeadKey& key, std::span<const uint8_t, kAeadNonceSize> nonce, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher(), key.bytes().data(), nonce.data(),
                                 encrypt ? 1 : 0, nullptr) != 1)
    return nullptr;
  return ctx;
}

std::unexpected<std::string> aead_error() {
  // Empties the thread's OpenSSL error queue, so that later OpenSSL code on this thread does not
  // take these entries for its own.
  ERR_clear_error();
  return fail(std::string(kAeadErrorText));
}

}  // namespace

Result<AeadTag> aead_seal(const AeadKey& key,
                          std::span<const uint8_t, kAeadNonceSize> nonce,
                          std::span<const uint8_t> aad,
                          std::span<const uint8_t> plaintext,
                          std::span<uint8_t> ciphertext) {
  if (ciphertext.size() != plaintext.size())
    throw std::invalid_argument("aead_seal: ciphertext buffer differs in size from plaintext");
  if (plaintext.size() >= kAeadMaxPlaintext)
    return aead_error();
  Ctx ctx = start(key, nonce, true);
  AeadTag tag{};
  uint8_t final_out[kAeadTagSize];
  int final_len = 0;
  if (!ctx || !feed_aad(ctx.get(), aad) || !transform(ctx.get(), plaintext, ciphertext) ||
      EVP_EncryptFinal_ex(ctx.get(), final_out, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, tag.data()) != 1)
    return aead_error();
  return tag;
}

Result<void> aead_open(const AeadKey& key,
                       std::span<const uint8_t, kAeadNonceSize> nonce,
                       std::span<const uint8_t> aad,
                       std::span<const uint8_t> ciphertext,
                       std::span<const uint8_t, kAeadTagSize> tag,
                       std::span<uint8_t> plaintext) {
  if (ciphertext.size() != plaintext.size())
    throw std::invalid_argument("aead_open: plaintext buffer differs in size from ciphertext");
  if (ciphertext.size() >= kAeadMaxPlaintext)
    return aead_error();
  Ctx ctx = start(key, nonce, false);
  // The tag check in EVP_DecryptFinal_ex compares with CRYPTO_memcmp (constant time).
  AeadTag expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  uint8_t final_out[kAeadTagSize];
  int final_len = 0;
  // The tag must be set before the final call, which is where it is checked; until then
  // `plaintext` holds unverified bytes.
  if (!ctx ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, expected.data()) != 1 ||
      !feed_aad(ctx.get(), aad) || !transform(ctx.get(), ciphertext, plaintext) ||
      EVP_DecryptFinal_ex(ctx.get(), final_out, &final_len) != 1) {
    // Nothing decrypted under a tag that does not match may be seen.
    wipe(plaintext);
    return aead_error();
  }
  return {};
}

}  // namespace qz
