/*
 * Builds the state that patch commands share and decides whether the last recorded patch belongs
 * to a given channel. The builder fills in paths, scrambled addresses and partition handles, then
 * creates new cells for the record, its directory and the cancel flag. The lookup reads the first
 * two of those cells, which start out empty, so it answers null until both have been set.
 */
#include "app/patcher_state.h"

#include <utility>

#include "app/channel_arg.h"
#include "app/scrambled_settings.h"  // generated when configuring (src/app/CMakeLists.txt)
#include "platform/landlock_sandbox.h"

namespace qz::app {

PatcherState new_patcher_state(std::filesystem::path base_dir,
                               std::filesystem::path channels_base_dir,
                               std::shared_ptr<const http::Client> http,
                               const LocalStore& store) {
  // Both joins come first because channels_base_dir is moved from in the return statement. For
  // "/opt/quor" they give "/opt/quor/Vault" and "/opt/quor/Quor".
  std::filesystem::path vault_dir = channels_base_dir / kVaultDirName;
  std::filesystem::path game_dir = channels_base_dir / kGameDirName;
  return PatcherState{
      .base_dir = std::move(base_dir),
      .channels_base_dir = std::move(channels_base_dir),
      .vault_dir = std::move(vault_dir),
      .game_dir = std::move(game_dir),
      .http = std::move(http),
      .manifest_base_url = Scrambled(built_in::kManifestBaseUrl),
      .skip_manifest_base_url = Scrambled(built_in::kSkipManifestBaseUrl),
      .game_file_base_url = Scrambled(built_in::kGameFileBaseUrl),
      .single_file_base_url = Scrambled(built_in::kSingleFileBaseUrl),
      .verification = store.verification,
      .mods = store.mods,
      .config = store.config,
      .last_patched_hashes = std::make_shared<Locked<std::shared_ptr<const PatchedHashes>>>(),
      .last_patched_dir = std::make_shared<Locked<std::optional<std::filesystem::path>>>(),
      .cancel = std::make_shared<std::atomic<bool>>(false),
      .sandbox = std::make_shared<platform::LandlockSandbox>(),
  };
}

std::shared_ptr<const PatchedHashes> patched_hashes_for_channel(const PatcherState& patcher,
                                                                const ChannelArg& channel) {
  // Kept in a local so that the test for absence and the comparison see one value, even if a run
  // replaces the cell in between.
  const std::optional<std::filesystem::path> recorded = patcher.last_patched_dir->get();
  // path's == compares the paths element by element.
  if (!recorded || *recorded != channel_game_dir(patcher, channel))
    return nullptr;
  // This can still be null when a directory was set without a map.
  return patcher.last_patched_hashes->get();
}

}  // namespace qz::app
