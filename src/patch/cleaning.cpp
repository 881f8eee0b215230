#include "patch/cleaning.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "gamefiles/file_copy.h"
#include "gamefiles/file_tree.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"

namespace qz::patch {
namespace {

using gamefiles::DirEntry;
using gamefiles::FileKind;
using gamefiles::RootDir;
using gamefiles::RulePath;

std::string joined(const std::string& dir, std::string_view name) {
  if (dir.empty())
    return std::string(name);
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path += dir;
  path += '/';
  path += name;
  return path;
}

// Whether the entry at `path` (its text form, relative to the game directory) stays.
bool stays(std::string_view path, const PathSet& manifest_paths, bool reset, bool virtualize) {
  const RulePath rule(path);
  if (virtualize && gamefiles::is_protected_file(rule))
    return false;
  if (manifest_paths.contains(rule.text()))
    return true;
  if (gamefiles::is_user_file(rule))
    return true;
  return !reset && gamefiles::moddable_rule_for(rule) != gamefiles::ModdableKind::kNotModdable &&
         !path.ends_with(gamefiles::kGameTempSuffix);
}

// A directory being cleaned: its path relative to the game directory, as on disk and, when that
// is not UTF-8, as text (bytes that are not made U+FFFD), its entries, and the next one to judge.
struct Directory {
  std::string path;
  std::optional<std::string> text;
  std::vector<DirEntry> entries;
  size_t next = 0;
  bool keeps_something = false;  // a file in it stays: no use trying to remove it
};

// The text form of `name` in the directory `dir`, when it differs from its path on disk.
std::optional<std::string> text_of(const Directory& dir, std::string_view name) {
  if (!dir.text && utf8::validate(name))
    return std::nullopt;
  return joined(dir.text ? *dir.text : dir.path, utf8::to_valid_lossy(name));
}

std::vector<DirEntry> entries_of(const RootDir& root, const std::string& path) {
  gamefiles::OsResult<std::vector<DirEntry>> entries = root.list(path);
  return entries ? std::move(*entries) : std::vector<DirEntry>{};
}

}  // namespace

void remove_stale_files(const std::filesystem::path& game_dir,
                        const PathSet& manifest_paths,
                        bool reset,
                        bool virtualize) {
  gamefiles::OsResult<RootDir> root = RootDir::open(game_dir);
  if (!root)
    return;
  // Depth first in listing order, without recursion: a directory is removed (when empty) once
  // its own entries are done.
  std::vector<Directory> stack;
  stack.push_back(Directory{"", std::nullopt, entries_of(*root, ""), 0});
  while (!stack.empty()) {
    Directory& dir = stack.back();
    if (dir.next == dir.entries.size()) {
      const std::string path = std::move(dir.path);
      const bool keeps_something = dir.keeps_something;
      stack.pop_back();
      if (path.empty())
        continue;
      if (keeps_something || !root->remove_dir(path))
        stack.back().keeps_something = true;
      continue;
    }
    const DirEntry& entry = dir.entries[dir.next++];
    std::string path = joined(dir.path, entry.name);
    std::optional<std::string> text = text_of(dir, entry.name);
    if (entry.kind == FileKind::kDirectory) {
      std::vector<DirEntry> entries = entries_of(*root, path);
      stack.push_back(Directory{std::move(path), std::move(text), std::move(entries), 0});
      continue;
    }
    if (stays(text ? *text : path, manifest_paths, reset, virtualize))
      dir.keeps_something = true;
    else
      (void)gamefiles::remove_file_forced(*root, path);
  }
}

size_t clean_temp_leftovers(const std::filesystem::path& game_dir) {
  gamefiles::OsResult<RootDir> root = RootDir::open(game_dir);
  if (!root)
    return 0;
  size_t copied = 0;
  for (const std::string& file : gamefiles::walk_files(game_dir)) {
    if (file.ends_with(gamefiles::kGameTempSuffix)) {
      (void)root->unlink(file);
      continue;
    }
    gamefiles::OsResult<gamefiles::FileFacts> facts = root->stat(file);
    if (!facts || facts->kind != FileKind::kRegular || facts->link_count < 2)
      continue;
    if (gamefiles::replace_with_copy(*root, file, *root, file))
      ++copied;
  }
  return copied;
}

}  // namespace qz::patch
