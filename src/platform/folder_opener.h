// Showing a folder to the player in their file manager: "xdg-open" with the folder's absolute
// path as its only argument (absolute, so it can never be read as an option), started without
// a shell and not waited for. What the file manager then does is its own business.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace qz::platform {

// Opens `dir`, which need not exist; a relative path is made absolute against the current
// directory first. Fails only when "xdg-open" cannot be started, with the operating system's
// text ("No such file or directory (os error 2)").
Result<void> open_folder(const std::filesystem::path& dir);

// Creates `dir` with every missing parent (an existing directory is fine) and then opens it.
// When creating fails the folder is not opened, and the failure is the operating system's
// text ("Permission denied (os error 13)").
Result<void> create_and_open_folder(const std::filesystem::path& dir);

}  // namespace qz::platform
