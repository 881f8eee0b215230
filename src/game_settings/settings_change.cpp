#include "game_settings/settings_change.h"

#include <mutex>
#include <optional>
#include <utility>

#include "game_settings/migration.h"
#include "game_settings/settings_file.h"

namespace qz::game_settings {

Result<void> change_settings_file(const std::filesystem::path& game_dir,
                                  const std::function<void(Settings&)>& change) {
  load_or_migrate_settings(game_dir);
  return rewrite_settings_file(game_dir, change);
}

Result<void> rewrite_settings_file(const std::filesystem::path& game_dir,
                                   const std::function<void(Settings&)>& change) {
  const std::lock_guard lock(g_settings_lock);
  std::optional<Settings> read = read_settings_file(game_dir);
  if (!read) {
    if (Result<bool> kept = back_up_settings_file(game_dir); !kept)
      return std::unexpected(std::move(kept.error()));
    read.emplace();
  }
  change(*read);
  return write_settings_file(game_dir, *read);
}

}  // namespace qz::game_settings
