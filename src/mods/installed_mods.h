// The Mods folder and the archives installed in it. One folder, "Mods" in the launcher's base
// directory, serves every channel. A mod is a tar archive named "{name}.tar" while enabled and
// "{name}.tar.disabled" while disabled (suffixes compared byte for byte); enabling and disabling
// are renames. Any other name in the folder (a temporary of a save in progress, say) is no mod.
//
// Files in the folder are touched through gamefiles::RootDir, so no symbolic link inside it is
// followed; only regular files are ever opened, so a FIFO named like an archive blocks nothing.
//
// Threads: nothing here holds state; calls may run on any thread. Nothing serialises them with an
// install or a patch run either: a rename is atomic, and a mod renamed during a run counts from
// the next run on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "gamefiles/root_dir.h"

namespace qz::mods {

inline constexpr std::string_view kModsDirName = "Mods";
inline constexpr std::string_view kEnabledSuffix = ".tar";
inline constexpr std::string_view kDisabledSuffix = ".tar.disabled";

// One archive of the listing: its file name without the suffix, and which suffix it had.
// Crosses to the pages as {"name", "enabled"}.
struct ModListEntry {
  std::string name;
  bool enabled = false;
  bool operator==(const ModListEntry&) const = default;
};

// The mod an entry of the folder named `file_name` is: its name without the suffix, enabled for
// "{name}.tar", disabled for "{name}.tar.disabled" (the name may be empty); nullopt for any other
// file name.
std::optional<ModListEntry> mod_of_file_name(std::string_view file_name);

// Whether an entry named `file_name` is an archive the patch run applies: an enabled mod whose
// name is not empty. "x.tar" and "..tar" are; "x.tar.disabled", ".tar" and "x.TAR" are not.
bool is_mod_archive_name(std::string_view file_name);

// The archives of the Mods folder open as `dir` that the patch run applies (is_mod_archive_name),
// whatever their kind, sorted bytewise; none when it cannot be listed.
std::vector<std::string> list_mod_archives(const gamefiles::RootDir& dir);
// The same for the folder at `dir`; none when it cannot be opened.
std::vector<std::string> list_mod_archives(const std::filesystem::path& dir);

// "Mods" in `base_dir`, created with any missing parent; a failure to create it is ignored (the
// operations on it then fail or find nothing).
std::filesystem::path mods_dir(const std::filesystem::path& base_dir);

// The archives in `dir` (not recursive): every entry whose name is valid UTF-8 and names a mod
// (mod_of_file_name), whatever its kind, so an empty name and a
// name listed twice (x.tar beside x.tar.disabled) are possible. Sorted by the names' Unicode
// lower-case forms, bytewise, stably. A folder that cannot be listed gives an empty list; an
// entry that cannot be read ends the listing with what was read.
std::vector<ModListEntry> scan_mods_dir(const std::filesystem::path& dir);

// Renames "{name}.tar.disabled" to "{name}.tar" (enabling) or the other way round, replacing an
// archive already under the new name. When the archive to rename cannot be found, nothing happens
// and the call succeeds. Fails with "Failed to enable mod '{name}': {cause}" or "Failed to
// disable mod '{name}': {cause}": the cause is the operating system's text of a failed rename, or
// the refusal of a name that would reach outside the folder ("a/b", "../x", a NUL byte), in which
// case nothing is touched.
Result<void> set_mod_enabled(const std::filesystem::path& dir, std::string_view name, bool enabled);

}  // namespace qz::mods
