#include "gamefiles/game_dir_name.h"

#include "base/utf8.h"

namespace qz::gamefiles {

std::optional<std::string> game_dir_name(const std::filesystem::path& game_dir) {
  std::string name = game_dir.filename().string();
  if (name.empty() || !utf8::validate(name))
    return std::nullopt;
  return name;
}

}  // namespace qz::gamefiles
