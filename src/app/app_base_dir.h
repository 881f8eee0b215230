// The launcher's base directory: where its store lives and where the commands that work beside
// the executable look.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qz::app {

// The first that can be had: the directory of the running executable; the user's local
// application-data folder ($XDG_DATA_HOME, else ~/.local/share) joined with
// `bundle_identifier`; the relative path "data". Never fails; touches nothing on disk.
std::filesystem::path app_base_dir(std::string_view bundle_identifier);

// The rule above with its inputs given: the executable's path and the local application-data
// folder, each when it could be had.
std::filesystem::path choose_base_dir(const std::optional<std::filesystem::path>& executable,
                                      const std::optional<std::filesystem::path>& local_data,
                                      std::string_view bundle_identifier);

// The user's local application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share when $HOME is an absolute path, else nothing.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace qz::app
