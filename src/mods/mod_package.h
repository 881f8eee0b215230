// Packaging game files the player edited into a new mod: the selected files, read from a
// channel's game directory, become the tar archive "{stem}.tar" in the Mods folder, enabled at
// once, applied by the next patch run like any other mod.
//
// Only files that the last patch run's manifest names (exact, case-sensitive) and that the
// moddable rules allow may be packaged, and only files that the mod step will take: each is
// checked against its size limit and decoded as the PNG or WAV its folder demands, all of them
// before the archive is begun, so a packaged edit never silently fails to apply. Files are read
// through the file layer (gamefiles/root_dir.h): no symbolic link is followed, only regular files
// are opened, nothing outside the game directory is read.
//
// The archive is written under a temporary name beside "{stem}.tar", flushed, and renamed over it
// only once complete (base/atomic_file.h): a failure or a crash at any point leaves an earlier
// archive of that name as it was and no partial archive in the folder.
//
// Threads: the command's task does the work itself, under the busy state packaging_mod, which
// keeps patch runs, installs, scans and other packagings away from the Mods folder meanwhile.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/channel_arg.h"
#include "app/patcher_state.h"
#include "base/result.h"

namespace qz::framework {
class AppHandle;
}  // namespace qz::framework

namespace qz::mods {

inline constexpr std::string_view kUnnamedMod = "unnamed_mod";
inline constexpr std::string_view kNoManifest = "No manifest available. Run a patch first.";

// The archive's stem for the name the player gave: sanitize_mod_name, or "unnamed_mod" when that
// leaves nothing. "../../x" gives "x".
std::string package_stem(std::string_view mod_name);

// Checks each of `selected`, in order, against `hashes` (the last patch run's map) and the mod
// step's rules, reading the files beneath `game_dir`. The first failure ends the check:
//   "File '{path}' is not in the manifest, cannot package"   not a key of `hashes`
//   "File '{path}' is not moddable, cannot package"
//   "Failed to read {path}: {cause}"   the file cannot be read: an OsError text, or the refusal of
//                                      an unsafe path ("Too many levels of symbolic links (os
//                                      error 40)" for a link on the way, "not a regular file")
//   "file '{path}' is {size} bytes, exceeds 2097152 byte limit"
//   "failed to sanitize '{path}': {reason}"
Result<void> check_package_files(const std::filesystem::path& game_dir,
                                 const app::FileHashMap& hashes,
                                 std::span<const std::string> selected);

// Writes the files of `selected` (checked by check_package_files), read beneath `game_dir`, as
// "{stem}.tar" in `mods_dir`, each entry named by its path as given, and answers the archive's
// path. Temporaries that an interrupted write left in `mods_dir` are swept first. Failures, after
// which the temporary is gone and an earlier archive of that name is untouched:
//   "Failed to create tar: {cause}"
//   "Failed to read {path}: {cause}", "file '{path}' is {size} bytes, ..."   as above
//   "Failed to add {path} to tar: {cause}"   a write failed, or the tar writer refused the path
//   "Failed to finalize tar: {cause}"        the end blocks, the flush or the rename failed
Result<std::filesystem::path> write_mod_package(const std::filesystem::path& game_dir,
                                                const std::filesystem::path& mods_dir,
                                                std::string_view stem,
                                                std::span<const std::string> selected);

// `package_mod_cmd`: resolves `channel`'s game directory from a clone of `patcher`, enters the
// busy guard ("App is busy"; nothing sent or changed), takes the last patch run's map whichever
// channel it was for ("No manifest available. Run a patch first." when there is none), then
// checks and writes the files into the Mods folder of `patcher`. Answers the archive's full path.
// Once past the guard every outcome sends "packaging_mod" then "idle" as "busy_state_changed",
// the second before the answer.
Result<std::filesystem::path> package_mod_cmd(const std::shared_ptr<framework::AppHandle>& app,
                                              const app::PatcherState& patcher,
                                              const app::AppState& state,
                                              std::span<const std::string> selected,
                                              std::string_view mod_name,
                                              const app::ChannelArg& channel);

}  // namespace qz::mods
