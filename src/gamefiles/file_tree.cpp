#include "gamefiles/file_tree.h"

namespace qz::gamefiles {

std::vector<std::string> walk_files(const std::filesystem::path& root) {
  std::vector<std::string> files;
  OsResult<RootDir> dir = RootDir::open(root);
  if (!dir)
    return files;
  std::vector<std::string> stack = {""};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    OsResult<std::vector<DirEntry>> entries = dir->list(rel);
    if (!entries)
      continue;
    for (DirEntry& entry : *entries) {
      std::string path = rel.empty() ? std::move(entry.name) : rel + '/' + entry.name;
      switch (entry.kind) {
        case FileKind::kSymlink:
          break;
        case FileKind::kDirectory:
          stack.push_back(std::move(path));
          break;
        case FileKind::kRegular:
        case FileKind::kOther:
          files.push_back(std::move(path));
          break;
      }
    }
  }
  return files;
}

OsResult<void> remove_file_forced(const RootDir& root, std::string_view rel) {
  if (!root.stat(rel))
    return {};
  return root.unlink(rel);
}

}  // namespace qz::gamefiles
