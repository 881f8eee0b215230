// Verification of minisign signatures (Ed25519), the way launcher releases are signed.
//
// A public-key file is an "untrusted comment: " line and a Base64 line holding "Ed", the 8-byte
// key id and the 32-byte Ed25519 key. A signature file is four lines: "untrusted comment: ...",
// Base64 of the algorithm ("ED": the signature covers the BLAKE2b-512 digest of the file;
// legacy "Ed": it covers the file itself), the key id and the 64-byte signature; then
// "trusted comment: ..." and Base64 of the global signature, which covers the signature followed
// by the trusted comment's text. Verification checks the key id, the signature and the global
// signature; both algorithms are accepted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qz::app::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};

  // From the Base64 encoding of a public-key file, the form the build setting holds.
  // Failures read "invalid public key: {what}".
  static Result<PublicKey> from_base64_file(std::string_view base64);
  static Result<PublicKey> from_file_text(std::string_view text);
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};

  // From the Base64 encoding of a signature file, the form the update manifest carries.
  // Failures read "invalid signature: {what}".
  static Result<Signature> from_base64_file(std::string_view base64);
  static Result<Signature> from_file_text(std::string_view text);
};

// A key id as minisign prints it: upper-case hex of the little-endian number, no leading zeros.
std::string key_id_text(const KeyId& id);

// Checks the file's whole content against the signature made with `key`. Failures:
// "the signature was made with key {id}, not with the trusted key {id}",
// "the signature does not match the file", "the trusted comment's signature does not match",
// or the file's read failure ("failed to read {path}: {os error}").
Result<void> verify_file(const PublicKey& key,
                         const Signature& signature,
                         const std::filesystem::path& file);

}  // namespace qz::app::minisign
