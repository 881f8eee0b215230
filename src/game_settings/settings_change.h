// The one way a command changes a game directory's settings file (the game options by the
// settings save, the key bindings by the key-binding save): the migration first, so that a first
// change builds the directory's settings from the game's registry values and older files before
// it writes; then, holding g_settings_lock, the file read again, changed and written back whole.
//
// A file that cannot be read then (the migration's own write failed) is kept as
// "settings.toml.bak" and the change starts from the default `Settings`: default game options and
// key bindings, empty `registry` and `raw_settings`. The older files of the "Settings" folder
// are never touched here.
//
// Threads: takes g_settings_lock (not re-entrant) itself: call without holding it. Runs on the main
// thread for the page's commands.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "game_settings/settings.h"

namespace qz::game_settings {

// Migrates `game_dir` (load_or_migrate_settings with this user's Wine prefix), then
// rewrite_settings_file.
Result<void> change_settings_file(const std::filesystem::path& game_dir,
                                  const std::function<void(Settings&)>& change);

// Under g_settings_lock: reads the settings file of `game_dir` (else keeps it aside and starts from
// the default settings), applies `change` and writes the result. Fails with the system's message
// alone, unchanged (settings_file.h): that of keeping the unreadable file aside, and then nothing
// is written; or that of the write, and then the file is as it was.
Result<void> rewrite_settings_file(const std::filesystem::path& game_dir,
                                   const std::function<void(Settings&)>& change);

}  // namespace qz::game_settings
