// The plans the verification phase hands to the rest of a patch run: what to download into the
// vault, what to install into the game directory, the encrypted files of the virtual file map,
// the blobs the channel references, the blobs to repair whose files this run reinstalls, and what
// the sandbox probes found. All lists are in the manifest's order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gamefiles/vfs_map.h"
#include "patch/bulk_download.h"

namespace qz::patch {

struct FileDecisions {
  // Taken just before the verification threads started (a Windows file time): the records of
  // downloaded blobs carry it as their last verification.
  uint64_t phase_start = 0;
  // One entry per distinct blob to fetch, and beside each, in the same order, (blob, path) of
  // the first path that needed it.
  std::vector<BulkEntry> downloads;
  std::vector<std::pair<std::string, std::string>> download_pairs;
  // (path, blob) of every file to place into the game directory.
  std::vector<std::pair<std::string, std::string>> install_list;
  // The encrypted files under their normalised paths.
  gamefiles::VfsEntries encrypted_map_entries;
  // Every blob of the manifest's files.
  std::unordered_set<std::string> referenced;
  // The blobs to repair (gamefiles::BlobsToRepair) among them, once each: every file that uses
  // one is installed or already is its verified blob, so they are forgotten once installing is
  // done.
  std::vector<std::string> repairs;
  // Files whose blob was hashed, sandbox read probes made, and paths still unreadable after
  // the repair.
  uint64_t hashed = 0;
  uint64_t probes = 0;
  uint64_t unreadable = 0;
};

}  // namespace qz::patch
