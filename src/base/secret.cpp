/*
 * Zeroes buffers through OpenSSL; a string is cleared only afterwards, while size() still covers
 * its bytes.
 */
#include "base/secret.h"

#include <openssl/crypto.h>

namespace qz {

void wipe(std::span<uint8_t> bytes) {
  if (!bytes.empty())
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  if (!text.empty())
    OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace qz
