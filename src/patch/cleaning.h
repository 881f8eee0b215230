// Cleaning a game directory: leaving in it only what the manifest asks for and what belongs to
// the player (the normal run's cleaning phase), and, on a developer channel that skips patching,
// sweeping leftover temporaries and giving every hard-linked file a private copy.
//
// Every operation goes through the file layer (gamefiles/root_dir.h) beneath the game
// directory: no symbolic link is followed or entered, so nothing outside the game directory is
// ever read, changed or deleted. Nothing here fails a run: a directory that cannot be listed is
// passed over, and a file that cannot be deleted or copied stays for the next run.
//
// Threads: reentrant; each call works on its own. A run calls them from its task (the copying
// as one blocking task).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/unicode.h"

namespace qz::patch {

// The manifest paths the cleaning keeps, lower-cased with full Unicode case mapping (separators
// as the manifest writes them). Looked up with a string_view.
struct PathKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using PathSet = std::unordered_set<std::string, PathKeyHash, std::equal_to<>>;

// The path set of an expected-hash map (game-relative path -> hash): one key a path.
template <typename HashMap>
PathSet collect_path_set(const HashMap& expected_hashes) {
  PathSet set;
  set.reserve(expected_hashes.size());
  for (const auto& [path, hash] : expected_hashes)
    set.insert(unicode::to_lower(path));
  return set;
}

// Deletes the files of `game_dir` that do not belong there, then each directory left empty
// (the game directory itself stays). Each entry is judged on its path relative to `game_dir`,
// read as UTF-8 (bytes that are not become U+FFFD) with every '\' a '/'; the first rule that
// applies decides:
//   1. with `virtualize`, a protected file (path_rules.h) goes: the vault serves it;
//   2. a path whose lower-cased form is in `manifest_paths` stays;
//   3. a player's own file stays;
//   4. without `reset`, a moddable path stays, unless it ends in ".quor-tmp" (exact bytes);
//   5. anything else goes.
// Directories are entered, symbolic links never: a link is judged like a file and, when it goes,
// the link itself is deleted. FIFOs and sockets are judged like files and never opened.
void remove_stale_files(const std::filesystem::path& game_dir,
                        const PathSet& manifest_paths,
                        bool reset,
                        bool virtualize);

// Deletes every file of `game_dir` whose name ends in ".quor-tmp" (exact bytes), and gives every
// other regular file that has more than one hard link a private copy in its place
// (gamefiles::replace_with_copy). Answers how many files got one.
size_t clean_temp_leftovers(const std::filesystem::path& game_dir);

}  // namespace qz::patch
