// The user's folders that the launcher reads: where Windows has known folders, Linux has the
// XDG base directories.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace qz::platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the local
// application-data folder). Fails with "no data directory: neither XDG_DATA_HOME nor HOME is
// set" when there is neither.
Result<std::filesystem::path> data_home();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the roaming
// application-data folder). Fails with "no config directory: neither XDG_CONFIG_HOME nor HOME
// is set" when there is neither.
Result<std::filesystem::path> config_home();

// The running executable's absolute path (/proc/self/exe).
Result<std::filesystem::path> executable_path();

}  // namespace qz::platform
