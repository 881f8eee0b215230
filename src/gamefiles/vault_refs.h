// Which vault blobs each channel uses, and the collection of the blobs no channel uses.
//
// At the end of each complete patch run the channel's reference set is recorded
// (record_vault_refs): every blob its files use now (mod blobs and the `e` blobs of encrypted
// files included), plus the manifest's own blob of every plain file a mod overrides. Then
// collect_vault_garbage removes from the vault, and from the verification cache, whatever no
// listed channel's set names. Collection is cautious: it does nothing until every listed channel
// has a record, and it stops after two seconds; what is left waits for the next run.
//
// A reference record lives in the sealed partition "verification" (beside the verification
// records, which are keyed by blob name) under "vault_refs:" + the game directory's folder name;
// its plaintext is the 20-byte digests one after another, in no order, without count or separator.
//
// Threads: both steps run inside the patch run, one after the other; the busy state keeps other
// patch runs away. They use the store's atomic operations and no lock of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "app/sealed_partition.h"
#include "gamefiles/game_dir_name.h"
#include "gamefiles/vault.h"

namespace qz::gamefiles {

using VaultRefs = std::unordered_set<Sha1Digest, DigestHash>;

inline constexpr std::string_view kVaultRefsPrefix = "vault_refs:";
// How long a collection may take, from its start to its last deletion.
inline constexpr std::chrono::seconds kCollectionBudget{2};

// The reference set stored for the game directory named `dir_name`; trailing bytes short of a
// whole digest are ignored and repeats collapse. Nullopt when there is no record, or it cannot be
// read or opened (the cause is dropped).
std::optional<VaultRefs> load_vault_refs(const app::SealedPartition& verification,
                                         std::string_view dir_name);

// Replaces the record of `dir_name` with `refs`. A failure is ignored.
void save_vault_refs(const app::SealedPartition& verification,
                     std::string_view dir_name,
                     const VaultRefs& refs);

// Adds the digest of `name` to `refs` when the name is 40 hex digits (either case); any other
// name is passed over.
void add_vault_ref(VaultRefs& refs, std::string_view name);

// The game directory of each channel, in list order (two channels may share one).
std::vector<std::filesystem::path> all_channel_game_dirs(const app::PatcherState& patcher,
                                                         std::span<const app::ChannelArg> channels);

// A monotonic clock; tests pass their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Removes what none of `game_dirs` references, within kCollectionBudget of its start on `clock`
// (checked before every store key, vault entry and deletion). Stops without touching anything
// when the list is empty, when a directory has no UTF-8 folder name or no record, or when the
// union of the records is empty. Then, in the "verification" partition as it was when the walk
// began: removes the "vault_refs:" records of directories not in the list and the records under
// 40-hex-digit keys whose digest no set holds (in batches, one transaction each); keys shorter
// than 11 bytes, not UTF-8, or of any other form stay. Then lists the vault and deletes each
// regular file named by 40 hex digits whose digest no set holds; directories, links, FIFOs and
// files of other names stay. Nothing is reported: a failed removal leaves its candidate for the
// next collection.
void collect_vault_garbage(const app::PatcherState& patcher,
                           std::span<const std::filesystem::path> game_dirs,
                           const MonotonicClock& clock = std::chrono::steady_clock::now);

// Records the reference set of the channel whose game directory is `game_dir` (nothing when the
// directory has no folder name or one that is not UTF-8), replacing its earlier record: the blob
// names the run referenced (any range of texts), and the hash of every path of the manifest's own
// hashes (path as written -> hash; any map type) that is not a key of `encrypted_entries` (any
// map or set keyed by the paths as written).
template <class Names, class PathMap, class PathSet>
void record_vault_refs(const app::SealedPartition& verification,
                       const std::filesystem::path& game_dir,
                       const Names& referenced,
                       const PathMap& own_hashes,
                       const PathSet& encrypted_entries) {
  std::optional<std::string> name = game_dir_name(game_dir);
  if (!name)
    return;
  VaultRefs refs;
  for (const auto& blob : referenced)
    add_vault_ref(refs, blob);
  for (const auto& [path, hash] : own_hashes) {
    if (!encrypted_entries.contains(path))
      add_vault_ref(refs, hash);
  }
  save_vault_refs(verification, *name, refs);
}

}  // namespace qz::gamefiles
