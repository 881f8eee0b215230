#include "patch/mod_step.h"

#include <optional>
#include <utility>

#include "gamefiles/file_hash.h"
#include "gamefiles/root_dir.h"
#include "mods/application_record.h"

namespace qz::patch {

mods::ModOverrides apply_mods(const app::PatcherState& state,
                              const std::filesystem::path& dir,
                              const std::map<std::string, std::string>& own_hashes,
                              const std::function<bool()>& cancelled) {
  mods::ModOverrides merged;
  auto root = gamefiles::RootDir::open(dir);
  if (!root)
    return merged;
  const std::vector<std::string> archives = mods::list_mod_archives(*root);
  if (archives.empty())
    return merged;
  const mods::ManifestPathIndex index(own_hashes);
  for (const std::string& name : archives) {
    if (cancelled && cancelled())
      break;
    auto sha1 = gamefiles::sha1_file_hex(*root, name);
    if (!sha1)
      continue;
    std::optional<mods::ModOverrides> table =
        mods::read_application_record(state.mods, *sha1, index.paths_digest(), state.vault_dir);
    if (!table) {
      auto archive = root->open_read(name);
      if (!archive)
        continue;
      auto applied =
          mods::apply_mod_archive(std::move(*archive), index, state.vault_dir, cancelled);
      if (!applied)
        continue;
      (void)mods::store_application_record(state.mods, *sha1, index.paths_digest(), *applied);
      table = std::move(*applied);
    }
    for (auto& [path, blob] : *table)
      merged[path] = std::move(blob);
  }
  return merged;
}

std::map<std::string, std::string> overlay_file_hashes(std::map<std::string, std::string> base,
                                                       const mods::ModOverrides& overrides) {
  for (const auto& [path, blob] : overrides) {
    if (auto found = base.find(path); found != base.end())
      found->second = blob;
  }
  return base;
}

}  // namespace qz::patch
