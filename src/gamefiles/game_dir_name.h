// The folder name of a channel's game directory as text, which names the channel's virtual file
// map and its vault reference record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qz::gamefiles {

// The last component of `game_dir` ("Quor", "Quor-Beta"), or nullopt when the path has none
// (it is empty or ends in a separator) or its bytes are not UTF-8.
std::optional<std::string> game_dir_name(const std::filesystem::path& game_dir);

}  // namespace qz::gamefiles
