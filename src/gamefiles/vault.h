// The vault: the folder of blobs, each a file named by the SHA-1 of its content, from which the
// game directories are filled and the virtual file map serves. This is its one owner: the rule
// for blob names that every reader of a manifest, record or map applies, the digest a name stands
// for, and putting a blob. The reference sets and their collection are in
// gamefiles/vault_refs.h, the virtual file map in gamefiles/vfs_map.h.
//
// Files in the vault are touched through gamefiles::RootDir, so no symbolic link inside it is
// followed.
//
// Threads: nothing here holds state. Two writers of one blob may meet: the first to name it wins
// and the other's bytes, the same by the name, go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/result.h"
#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"

namespace qz::gamefiles {

// A blob name is 1 to 128 ASCII letters or digits. That keeps every vault file name inside the
// vault whatever the service sends, while names that are not 40 lower-case hex digits still
// behave as before (they simply never match a digest). Fails with "unsafe blob name {name}", the
// name quoted as base's quoted_for_message does: "unsafe blob name \"../x\"".
Result<void> check_blob_name(std::string_view name);

inline constexpr size_t kMaxBlobNameLength = 128;

// The bytes a blob name written in hex digits (either case) stands for: the digest a download of
// the blob is checked against. Fails with "Odd number of digits" or "Invalid character 'z' at
// position 3" (the first digit that is not hex, counted from 0).
Result<std::vector<uint8_t>> blob_digest(std::string_view name);

// The SHA-1 that a name of exactly 40 hex digits stands for (either case: "AB..." and "ab..."
// are one blob), or nullopt for any other name. Sets of referenced blobs hold the 20 bytes,
// never the text.
std::optional<Sha1Digest> digest_of_name(std::string_view name);

// Hashing for sets of digests, over all 20 bytes: names come from the service and need not be
// real SHA-1 values whose every byte is evenly spread.
struct DigestHash {
  size_t operator()(const Sha1Digest& digest) const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
};

// Gives the vault's finished and flushed temporary `temp` the name `blob` as a second link, which
// never replaces anything: a file already under the name is the blob (the name is its content's)
// and stays, and that counts as success. The temporary is left for the caller to remove in every
// case. Fails with the link's error.
OsResult<void> name_blob(const RootDir& vault, std::string_view temp, std::string_view blob);

// Puts `bytes` into `vault` under `blob`, unless a file is there already (then that is the
// blob): written to a fresh temporary (base's atomic_temp_name), flushed, then named by
// name_blob; the temporary goes in every case. Fails with the system's error of the step that
// failed.
OsResult<void> put_if_absent(const RootDir& vault,
                             const std::string& blob,
                             std::span<const uint8_t> bytes);

}  // namespace qz::gamefiles
