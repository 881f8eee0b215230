#include "app/patcher_state.h"

#include <utility>

namespace qz::app {

PatcherState new_patcher_state(std::filesystem::path base_dir,
                               std::filesystem::path channels_base_dir,
                               std::shared_ptr<const http::Client> http,
                               const LocalStore& store) {
  std::filesystem::path vault_dir = channels_base_dir / kVaultDirName;
  std::filesystem::path game_dir = channels_base_dir / kGameDirName;
  return PatcherState{
      .base_dir = std::move(base_dir),
      .channels_base_dir = std::move(channels_base_dir),
      .vault_dir = std::move(vault_dir),
      .game_dir = std::move(game_dir),
      .http = std::move(http),
      .verification = store.verification,
      .mods = store.mods,
      .config = store.config,
      .last_patched_files = std::make_shared<Locked<std::optional<FileHashMap>>>(),
      .last_patched_dir = std::make_shared<Locked<std::optional<std::filesystem::path>>>(),
      .cancel = std::make_shared<std::atomic<bool>>(false),
  };
}

}  // namespace qz::app
