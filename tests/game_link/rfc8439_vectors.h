// RFC 8439's own test vectors for the game end's cipher: the AEAD example of section 2.8.2, the
// decryption example of appendix A.5 and the Poly1305 example of section 2.5.2.
#pragma once

#include <string>
#include <vector>

#include "chacha20_poly1305.h"

namespace qz_game {

struct AeadVector {
  std::string name;
  std::string key;        // hex
  std::string nonce;      // hex
  std::string aad;        // hex
  std::string plaintext;  // the text itself
  std::string sealed;     // hex: ciphertext, then tag
};

const std::vector<AeadVector>& rfc8439_aead_vectors();

struct PolyVector {
  std::string key;      // hex
  std::string message;  // the text itself
  std::string tag;      // hex
};
const PolyVector& rfc8439_poly1305_vector();

// True when the cipher seals and opens every vector as the RFC does.
bool rfc8439_vectors_pass();

}  // namespace qz_game
