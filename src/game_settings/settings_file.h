// A game directory's settings file, "Settings/settings.toml", shared with the game, which reads it
// itself. The launcher creates it (the migration), replaces the game options or the key bindings
// in it (the save commands) and reads the game options from it for a launch. It is only ever
// replaced whole: the new text goes to "settings.toml.tmp" beside it, is flushed and renamed over
// it, and the folder is flushed, so the game and a crash see the old file or the new one.
//
// The game may run sandboxed with write access to the "Settings" folder, so nothing found there
// is trusted: only a regular file is read (never through a link, never blocking on a FIFO), at
// most kMaxSettingsInput bytes, and the temporary is made afresh without following links.
//
// Threads: none of these functions locks. Every read-modify-write of a settings file holds
// g_settings_lock (settings.h) from the read to the end of the write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "game_settings/settings.h"

namespace qz::game_settings {

inline constexpr std::string_view kSettingsDirName = "Settings";
inline constexpr std::string_view kSettingsFileName = "settings.toml";
inline constexpr std::string_view kSettingsTempName = "settings.toml.tmp";
inline constexpr std::string_view kSettingsBackupName = "settings.toml.bak";

// The largest file read from a settings folder.
inline constexpr size_t kMaxSettingsInput = size_t{16} << 20;

// The "Settings" folder of a game directory.
std::filesystem::path settings_dir(const std::filesystem::path& game_dir);

// The bytes of the file at `path` when it is a regular file (not a link to one) of at most
// kMaxSettingsInput bytes; otherwise, or when it cannot be read, nothing. Never blocks on a FIFO.
// For the settings file and the older files beside it.
std::optional<std::string> read_settings_input(const std::filesystem::path& path);

// The settings in the game directory's settings file, read by the rules of settings_toml.h.
// Nothing when the file is missing, is no regular file, is too large, cannot be read, is not
// UTF-8 or not TOML, or when any value in it has the wrong type or range: then no part of it is
// used. No failure text leaves this function.
std::optional<Settings> read_settings_file(const std::filesystem::path& game_dir);

// Writes `settings` as the game directory's settings file in the canonical layout. Creates the
// "Settings" folder and every missing folder above it, the deepest first, going up only while a
// parent is missing. On failure the old file is untouched and no temporary is left, and the text
// is the failing call's system message alone, as the save commands hand it to the page:
//   "File exists (os error 17)"       "Settings" exists and is no folder
//   "Not a directory (os error 20)"   a file stands where a folder of the path should be
//   "Is a directory (os error 21)"    "settings.toml.tmp" or "settings.toml" is a folder
//   "Permission denied (os error 13)" and the like from the file system
Result<void> write_settings_file(const std::filesystem::path& game_dir, const Settings& settings);

// Keeps the file found as "settings.toml" (of any kind: file, link, FIFO, folder) as
// "settings.toml.bak", replacing an earlier one, so that a writer about to replace a file
// read_settings_file could not read loses nothing. True when something was moved, false when
// there was no "settings.toml"; else the system's message alone.
Result<bool> back_up_settings_file(const std::filesystem::path& game_dir);

}  // namespace qz::game_settings
