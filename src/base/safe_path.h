// Checks of names and relative paths that come from outside (manifests, archives, pages, the
// game), and the one way to place such a path under a directory of ours.
//
// The separator is '/'. A backslash is refused rather than read: on Linux it would be part of
// a name, while the sender (written for Windows) may have meant a separator, so either reading
// could put a file where nobody meant it, unless the caller says which reading holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qz {

// How a relative path's backslashes are read.
enum class Backslash {
  kRefused,    // refused: the sender's meaning is unknown
  kSeparator,  // a separator like '/': paths written for Windows on purpose (game manifests)
  kNameChar,   // an ordinary character of a name: names read from a Linux file system
};

// One file name: not empty, not "." or "..", no '/', no NUL byte, and no '\\' unless backslashes
// are read as kNameChar (a name has no separators, so kSeparator refuses them too).
// Fails with "unsafe name \"{name}\": {reason}".
Result<void> check_file_name(std::string_view name, Backslash backslash = Backslash::kRefused);

// A relative path: one or more names (as check_file_name, backslashes aside) joined by single
// separators; so no leading separator, no empty component (no "a//b", no trailing '/'), no "."
// or "..". Fails with "unsafe path {path}: {reason}", the path as given and quoted as
// quoted_for_message does.
Result<void> check_relative_path(std::string_view path, Backslash backslash = Backslash::kRefused);

// `text` in double quotes, made safe to show in a message: quotes and backslashes are escaped
// with a backslash, control characters and bytes that are not UTF-8 as \x{two hex digits}, so
// the message is printable UTF-8 whatever the text held.
std::string quoted_for_message(std::string_view text);

// `base` joined with `relative`, after check_relative_path and a walk of the components that
// already exist under `base`: none may be a symbolic link, and all but the last must be
// directories. `base` itself is ours and trusted. The check is as of the call: the caller must
// not let others change the tree between the check and its use.
Result<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                        std::string_view relative);

}  // namespace qz
