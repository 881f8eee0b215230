// The vault: the folder of blobs, each a file named by the SHA-1 of its content, from which the
// game directories are filled and the virtual file map serves. This is its one owner: the rule
// for blob names that every reader of a manifest, record or map applies, the digest a name stands
// for, putting a blob, and deleting a damaged one, which is first recorded among the blobs to
// repair. The reference sets and their collection are in gamefiles/vault_refs.h, the virtual file
// map in gamefiles/vfs_map.h.
//
// Files in the vault are touched through gamefiles::RootDir, so no symbolic link inside it is
// followed.
//
// Threads: nothing here holds state but BlobsToRepair, which has its own lock. Two writers of one
// blob may meet: the first to name it wins and the other's bytes, the same by the name, go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/sealed_partition.h"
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

// Blobs to repair. A blob found damaged is recorded here before it is deleted, and stays recorded
// until a patch run has reinstalled the files of its manifest that use it. A game file whose blob
// is recorded is damaged, never the player's edit: once the blob is gone, a copy that was linked
// to it and damaged with it in place matches no blob, which is how an edit looks, and a run that
// ends between the deletion and the reinstall (killed, or a download failed) would otherwise
// leave it so for good.
//
// The set is one sealed record of the "verification" partition under kBlobsToRepairKey: the blob
// names in byte order, each followed by '\n'. It is read once when the set is made and written
// whole on every change.
//
// Threads: every member may be called from any thread at once; one lock, held across the store
// write (one per damaged blob, so few).
inline constexpr std::string_view kBlobsToRepairKey = "vault_repair";

class BlobsToRepair {
 public:
  // The set stored in `verification`; empty when there is none or it cannot be read or opened.
  explicit BlobsToRepair(app::SealedPartition verification);
  BlobsToRepair(const BlobsToRepair&) = delete;
  BlobsToRepair& operator=(const BlobsToRepair&) = delete;

  bool contains(std::string_view blob) const;

  // Adds `blob` and stores the set before it returns (nothing is written when it is in already).
  // Fails with the store's text ("local store: ..."); the blob is then not in the set.
  Result<void> add(std::string_view blob);

  // Takes `blobs` out and stores what is left, the record going with the last name. A failed
  // write is passed over: the names stay stored, and the next run reinstalls their files again.
  void remove(std::span<const std::string> blobs);

 private:
  Result<void> store(const std::set<std::string, std::less<>>& names) const;

  const app::SealedPartition verification_;
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> names_;  // under mu_
};

// Deletes the damaged blob `blob` from `vault` (remove_file_forced, gamefiles/file_tree.h), having
// first added it to `repair`, so that no end of the process between the two can leave its files
// looking like the player's edits. Fails with the blob untouched when it cannot be recorded (the
// store's text, as an OsError without a code), or with the deletion's error.
OsResult<void> remove_damaged_blob(const RootDir& vault,
                                   BlobsToRepair& repair,
                                   std::string_view blob);

}  // namespace qz::gamefiles
