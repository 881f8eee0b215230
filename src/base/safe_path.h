// Checks of names and relative paths that come from outside (manifests, archives, pages, the
// game), and the one way to place such a path under a directory of ours.
//
// The separator is '/'. A backslash is refused rather than read: on Linux it would be part of
// a name, while the sender (written for Windows) may have meant a separator, so either reading
// could put a file where nobody meant it. Callers that take Windows-style paths on purpose turn
// backslashes into '/' before asking.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qz {

// One file name: not empty, not "." or "..", no '/', no '\\', no NUL byte.
// Fails with "unsafe name \"{name}\": {reason}".
Result<void> check_file_name(std::string_view name);

// A relative path: one or more names (as check_file_name) joined by single '/'; so no leading
// '/', no empty component (no "a//b", no trailing '/'), no "." or "..".
// Fails with "unsafe path \"{path}\": {reason}".
Result<void> check_relative_path(std::string_view path);

// `base` joined with `relative`, after check_relative_path and a walk of the components that
// already exist under `base`: none may be a symbolic link, and all but the last must be
// directories. `base` itself is ours and trusted. The check is as of the call: the caller must
// not let others change the tree between the check and its use.
Result<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                        std::string_view relative);

}  // namespace qz
