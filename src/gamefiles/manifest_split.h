// What a patch run takes from a decoded manifest, once every name in it has passed the checks
// of names.h and the vault's rule for blob names (vault.h): a manifest that could place a file
// outside the game directory or the vault is refused before the run touches anything.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/result.h"
#include "gamefiles/manifest.h"

namespace qz::gamefiles {

// Where an encrypted file's content lies: the blob name of its encrypted bytes in the vault (the
// manifest's `e`), and the key text handed on to the game's shim (its `k`).
struct EncryptedBlob {
  std::string encrypted_name;
  std::string key;
  bool operator==(const EncryptedBlob&) const = default;
};

// Both maps are keyed by the manifest's paths as written (checked, not rewritten).
struct SplitManifest {
  uint32_t version = 0;
  // Every path's hash: a Plain entry's text, an Encrypted entry's `o`.
  std::map<std::string, std::string> own_hashes;
  // The Encrypted entries' blob names and keys.
  std::map<std::string, EncryptedBlob> encrypted_entries;
};

// Splits `manifest` after checking every path (manifest_disk_path) and every blob name
// (check_blob_name on each Plain text and each `e`), in path order. The first refusal fails with
// "Invalid manifest: " and the check's text, e.g.
// "Invalid manifest: unsafe path \"../x\": \".\" and \"..\" are not allowed".
Result<SplitManifest> split_manifest(RawManifest manifest);

}  // namespace qz::gamefiles
