// The SHA-1 of a game file or vault blob as its blob name: 40 lower-case hex digits. The
// verification threads hash vault blobs and game-directory copies with it, the edited-files scan
// moddable files, the launch check the game's executable and shim, the patch run mod archives.
//
// Threads: each call has its own descriptor, buffer and hash state; any number may run at once.
#pragma once

#include <string>
#include <string_view>

#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"

namespace qz::gamefiles {

// Reads the regular file at `rel` under `root` to its end (RootDir::open_read: a link, FIFO or
// directory is refused at once). Fails with the OsError of the open or of the first failed read,
// e.g. "No such file or directory (os error 2)" with code 2.
OsResult<std::string> sha1_file_hex(const RootDir& root, std::string_view rel);

}  // namespace qz::gamefiles
