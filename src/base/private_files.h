// Directories and files that only this user may reach. Each is opened without following a link
// at its last component and checked on the opened descriptor, so a link or another user's
// directory put in its place is refused, not followed; the mode is set on the descriptor.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace qz {

// Makes `dir` with mode 0700 when it is missing (its missing parents with the default mode),
// then requires a directory owned by this user and sets its mode to 0700. Fails with
// "cannot create directory {dir}: {cause}", "cannot use directory {dir}: it is a symbolic
// link", "cannot use directory {dir}: it belongs to another user (uid {n})" or
// "cannot make directory {dir} private: {cause}".
Result<void> make_private_dir(const std::filesystem::path& dir);

// Opens `file`, made with mode 0600 when it is missing and `create` is set, requires a regular
// file owned by this user and sets its mode to 0600. A missing file without `create` is fine.
// Fails with "cannot open {file}: {cause}", "cannot use file {file}: it is a symbolic link",
// "cannot use file {file}: it is not a regular file", "cannot use file {file}: it belongs to
// another user (uid {n})" or "cannot make file {file} private: {cause}".
Result<void> make_private_file(const std::filesystem::path& file, bool create);

}  // namespace qz
