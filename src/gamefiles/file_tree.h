// Routines over a whole tree under a root that the cleaning, the downloads, the verification
// and the edited-files scan share: listing every file, and deleting one.
//
// Threads: reentrant; they share no state, so any thread may call them at any time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"

namespace qz::gamefiles {

// Every file below `root`, as paths relative to it joined with '/' (the full path is root /
// path). Depth first without recursion: a directory's files come before those of its
// subdirectories, and of these the one listed last is visited first; within a directory, the
// listing's order. A symbolic link is neither listed nor entered, whatever it points to. A
// directory that cannot be listed is skipped; a missing or unreadable root gives nothing. Files
// of any other kind (FIFOs, sockets) are listed: callers open them through RootDir, which
// refuses them.
std::vector<std::string> walk_files(const std::filesystem::path& root);

// Deletes the entry at `rel` (a link itself, never its target). An entry that cannot even be
// examined counts as gone: success. Otherwise the deletion's outcome. A read-only file needs no
// extra step here: on Linux its mode does not stop the deletion.
OsResult<void> remove_file_forced(const RootDir& root, std::string_view rel);

}  // namespace qz::gamefiles
