// `PatcherState`, the managed state "patcher": where the game, the vault and the channels' game
// directories lie, the partitions a patch run works with, the HTTP client, the last patched
// record and the cancel flag of the running patch.
//
// Copying a `PatcherState` is cloning it (`clone_patcher_state`): the paths, addresses and
// partition keys are copied; the HTTP client, the sandbox layer, the three partitions, both
// last-patched cells and the cancel flag are shared, so `cancel_patch` on the registered value
// reaches the run that holds a clone, and a run's new last-patched record is seen by every later
// command. Releasing a clone leaves the registered value and its shared parts as they were.
//
// Threads: the paths, client and partitions never change after setup. Each last-patched cell
// has its own lock (take one at a time, only to copy or replace); a recorded map is never changed
// in place, so a copy of the cell is a snapshot that stays valid. `cancel` is a plain atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/local_store.h"
#include "app/sealed_partition.h"
#include "base/locked.h"
#include "base/scrambled.h"
#include "platform/sandbox.h"

namespace qz::http {
class Client;
}  // namespace qz::http

namespace qz::app {

struct ChannelArg;

// Manifest path, as the manifest writes it, to the manifest's own hash (lower-case hex text).
using FileHashMap = std::map<std::string, std::string>;

// What a patch run records once it has decoded its manifest: the manifest's version and its map.
struct PatchedHashes {
  uint32_t version = 0;
  FileHashMap hashes;
  bool operator==(const PatchedHashes&) const = default;
};

struct PatcherState {
  std::filesystem::path base_dir;
  std::filesystem::path channels_base_dir;
  std::filesystem::path vault_dir;  // "Vault" in the channels base directory
  std::filesystem::path game_dir;   // "Quor" there: the public channel's game directory
  std::shared_ptr<const http::Client> http;
  // The service's addresses, without a trailing '/', kept scrambled until a request is made: the
  // channel manifests, the developer channels' skip manifests, the game files of a bulk download
  // (a file's address is the base, '/' and its blob name) and single game files (the same).
  Scrambled manifest_base_url;
  Scrambled skip_manifest_base_url;
  Scrambled game_file_base_url;
  Scrambled single_file_base_url;
  SealedPartition verification;
  SealedPartition mods;
  SealedPartition config;
  // The record of the last patch run of this process and that run's game directory, each set
  // whole by the run once it has decoded its manifest; null and absent until then.
  std::shared_ptr<Locked<std::shared_ptr<const PatchedHashes>>> last_patched_hashes;
  std::shared_ptr<Locked<std::optional<std::filesystem::path>>> last_patched_dir;
  // Set by `cancel_patch`; cleared by each patch run when it starts and read at its checkpoints.
  std::shared_ptr<std::atomic<bool>> cancel;
  // The layer that builds the game's sandbox; null where there is none (no grants, no probes).
  std::shared_ptr<platform::Sandbox> sandbox;
};

inline constexpr std::string_view kVaultDirName = "Vault";
inline constexpr std::string_view kGameDirName = "Quor";

// The registered value as the setup step builds it: "Vault" and "Quor" in `channels_base_dir`
// (not created here), the addresses this launcher was built with, the store's partitions shared, an
// empty last-patched record, the cancel flag cleared, and the Landlock sandbox layer.
PatcherState new_patcher_state(std::filesystem::path base_dir,
                               std::filesystem::path channels_base_dir,
                               std::shared_ptr<const http::Client> http,
                               const LocalStore& store);

// The last patch run's record when that run was for `channel`'s game directory (channel_game_dir;
// the directories compared component by component), else null: nothing recorded, or a run of
// another channel. Copies each cell under its own lock, the directory first.
std::shared_ptr<const PatchedHashes> patched_hashes_for_channel(const PatcherState& patcher,
                                                                const ChannelArg& channel);

// A clone for a long command: see above. The clone is released by letting it go.
inline PatcherState clone_patcher_state(const PatcherState& source) {
  return source;
}

}  // namespace qz::app
