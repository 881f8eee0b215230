#include "crash/dump_files.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/utf8.h"

namespace qz::crash {

bool is_dump_name(std::string_view name) {
  std::string text = utf8::to_valid_lossy(name);
  for (char& c : text)
    c = ascii_lower(c);
  constexpr std::string_view kGame = "quor.dat";
  if (text.size() < kGame.size() + 1 || !text.starts_with(kGame))
    return false;
  char ninth = text[kGame.size()];
  if (ninth != '.' && ninth != '(')
    return false;
  size_t dot = text.rfind('.');
  return text.substr(dot + 1) == "dmp";
}

std::optional<DumpCandidate> next_dump_file(const gamefiles::RootDir& root,
                                            const std::filesystem::path& folder,
                                            std::span<const gamefiles::DirEntry>& entries) {
  while (!entries.empty()) {
    const gamefiles::DirEntry& entry = entries.front();
    entries = entries.subspan(1);
    if (entry.kind != gamefiles::FileKind::kRegular || !is_dump_name(entry.name))
      continue;
    auto facts = root.stat(entry.name);
    if (!facts || facts->kind != gamefiles::FileKind::kRegular)
      continue;
    return DumpCandidate{folder / entry.name, static_cast<int64_t>(facts->modified)};
  }
  return std::nullopt;
}

void sort_dump_files(std::vector<DumpCandidate>& candidates) {
  std::ranges::sort(candidates, [](const DumpCandidate& a, const DumpCandidate& b) {
    if (a.modified != b.modified)
      return a.modified < b.modified;
    return a.path.compare(b.path) < 0;
  });
}

}  // namespace qz::crash
