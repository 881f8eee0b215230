// The mod step of a patch run: every enabled mod archive in the Mods folder applied into the
// vault (or its application record reused), and the override table they make laid over the
// manifest's own hashes.
//
// The archives are those the Mods folder's own rule names (mods::is_mod_archive_name). They are
// applied in bytewise name order, so that which of two mods wins a path never hangs on the order
// a file system lists them in. An archive that cannot be hashed, opened or applied (a directory
// named x.tar, an unreadable file, a damaged tar) is skipped without a word; only regular files
// are opened, so a FIFO blocks nothing.
//
// Threads: blocks the calling thread; the run's busy state keeps every other writer of the
// vault, the Mods folder and the application records away.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/patcher_state.h"
#include "mods/installed_mods.h"
#include "mods/mod_apply.h"

namespace qz::patch {

// The Mods folder's rule and listing, as the mod step applies them.
using mods::is_mod_archive_name;
using mods::list_mod_archives;

// Applies the archives of `dir` in order against the manifest's own hashes `own_hashes` and the
// vault of `state`, each through its application record in `state.mods` when that is usable,
// else through apply_mod_archive (the new table then stored as its record; a failure to store
// it is ignored). The tables merged in order: for a path two archives give, the later one's
// blob. `cancelled` is asked before each archive and between the entries of one being applied;
// once it says so, the step ends with what it has merged (the run then ends too).
mods::ModOverrides apply_mods(const app::PatcherState& state,
                              const std::filesystem::path& dir,
                              const std::map<std::string, std::string>& own_hashes,
                              const std::function<bool()>& cancelled = {});

// A copy of `base` with the value of each path of `overrides` that `base` holds replaced by the
// override's blob name; paths `base` lacks are ignored.
std::map<std::string, std::string> overlay_file_hashes(std::map<std::string, std::string> base,
                                                       const mods::ModOverrides& overrides);

}  // namespace qz::patch
