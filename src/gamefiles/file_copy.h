// Putting a private copy of a file in place of a game-directory entry, so that nothing a player
// changes there reaches the file it came from (a vault blob the entry was a hard link to, say).
//
// Threads: reentrant; any thread may call it at any time.
#pragma once

#include <string_view>

#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"

namespace qz::gamefiles {

// What the launcher appends to a target's whole name for the file it writes before renaming it
// over the target. A file in a game directory with this ending is a leftover of an interrupted
// write: the cleaning deletes it.
inline constexpr std::string_view kGameTempSuffix = ".quor-tmp";

// Replaces the entry at `to` under `to_root` with a copy of the regular file at `from` under
// `from_root` (its bytes and permission bits). The copy is written to `to` + kGameTempSuffix (a
// leftover there is removed first), flushed, and renamed over `to`; when that rename fails, the
// entry at `to` is removed with remove_file_forced and the rename tried once more. On failure the
// temporary is gone and the error of the failed step is answered; `to` is then as it was, or
// missing when only the second rename failed.
OsResult<void> replace_with_copy(const RootDir& from_root,
                                 std::string_view from,
                                 const RootDir& to_root,
                                 std::string_view to);

}  // namespace qz::gamefiles
