// A channel's manifest: every file of the game for the channel and how to obtain and check it.
// The service sends it sealed:
//   nonce (12 bytes) ‖ ChaCha20-Poly1305 ciphertext ‖ tag (16 bytes), no associated data,
// under the manifest key, a build setting shared with the service (kept scrambled, see
// base/scrambled.h). The plaintext is one MessagePack value; bytes after it are ignored.
//
// The plaintext is a map or a two-element array [version, files]:
// - map keys are "version" and "files" as str, or as bin with the same bytes, or the integers 0
//   and 1; any other key is skipped with its value; both are required, neither may repeat;
// - `version` is any integer encoding of 0 to 2^32 - 1;
// - `files` is a map from path (text) to entry; a path given twice keeps its later entry;
// - an entry is `Plain` when it is text, else `Encrypted` when it is a map of the texts `k`, `o`
//   and `e` (keys as str, bin, or the integers 0, 1, 2; others skipped; all required, none
//   repeated); anything else fails the whole manifest.
// Text is a str, or a bin, holding valid UTF-8.
//
// The patch run decodes the manifest it fetched, as do the game launch and the online services;
// decoding touches no file, network or store, and any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>

#include "base/result.h"
#include "base/scrambled.h"

namespace qz::gamefiles {

inline constexpr size_t kManifestNonceLen = 12;

// One file of the manifest.
struct RawEntry {
  // The file's expected hash: the lower-case hex SHA-1 of its content, which is also its blob
  // name in the vault.
  struct Plain {
    std::string hash;
    bool operator==(const Plain&) const = default;
  };
  // A file kept encrypted in the vault and never placed in the game directory.
  struct Encrypted {
    std::string k;  // handed on to the game's shim
    std::string o;  // stands in for a Plain entry's hash among the manifest's own hashes
    std::string e;  // the blob name: SHA-1 of the stored (encrypted) bytes
    bool operator==(const Encrypted&) const = default;
  };

  std::variant<Plain, Encrypted> value;
  bool operator==(const RawEntry&) const = default;
};

// The decoded manifest. Paths are keys as the service wrote them (relative to the game
// directory, '/' separated, unchecked: split_manifest checks them).
struct RawManifest {
  uint32_t version = 0;
  std::map<std::string, RawEntry> files;
  bool operator==(const RawManifest&) const = default;
};

inline constexpr std::string_view kManifestTooShortText = "Manifest too short to contain a nonce";

// Opens and reads a downloaded manifest. Fails with kManifestTooShortText under 12 bytes, and
// with an empty text when the tag does not verify (wrong key, altered bytes, 12 to 27 bytes) or
// the plaintext is no manifest. The key is assembled from `key` just before the decryption and
// wiped right after it; nothing partial is returned.
Result<RawManifest> decode_manifest(std::span<const uint8_t> bytes, const Scrambled& key);
// The same with the key this launcher was built with.
Result<RawManifest> decode_manifest(std::span<const uint8_t> bytes);

// Reads a manifest's plaintext by the rules above. The failure text names the fault for tests
// and fuzzing; decode_manifest shows none of it.
Result<RawManifest> read_manifest_plaintext(std::span<const uint8_t> plaintext);

// The manifest key this launcher was built with (the setting QZ_MANIFEST_KEY), still scrambled.
Scrambled built_in_manifest_key();

}  // namespace qz::gamefiles
