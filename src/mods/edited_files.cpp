#include "mods/edited_files.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/busy_guard.h"
#include "base/utf8.h"
#include "gamefiles/file_hash.h"
#include "gamefiles/file_tree.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"
#include "mods/mod_apply.h"

namespace qz::mods {

namespace {

using gamefiles::RootDir;

constexpr std::string_view kGameTempSuffix = ".quor-tmp";

uint64_t size_of(const RootDir& root, std::string_view rel) {
  auto facts = root.stat(rel);
  return facts ? facts->size : 0;
}

}  // namespace

Result<std::vector<EditedFile>> scan_edited_files(const app::PatcherState& patcher,
                                                  const app::ChannelArg& channel) {
  const std::shared_ptr<const app::PatchedHashes> patched =
      app::patched_hashes_for_channel(patcher, channel);
  if (!patched)
    return fail(std::string(kNotPatchedYet));
  const std::filesystem::path game_dir = app::channel_game_dir(patcher, channel);
  const ManifestPathIndex index(patched->hashes);

  std::vector<EditedFile> edited;
  gamefiles::OsResult<RootDir> game = RootDir::open(game_dir);
  if (!game)
    return edited;  // nothing to walk
  // Without a vault no file is a vault blob.
  const std::optional<RootDir> vault = [&]() -> std::optional<RootDir> {
    auto opened = RootDir::open(patcher.vault_dir);
    return opened ? std::optional(std::move(*opened)) : std::nullopt;
  }();

  for (const std::string& rel : gamefiles::walk_files(game_dir)) {
    if (rel.ends_with(kGameTempSuffix))
      continue;
    std::string text = utf8::to_valid_lossy(rel);
    std::ranges::replace(text, '\\', '/');
    // The rules' form of the path is also the lookup key: '/'-separated and lower-cased.
    const gamefiles::RulePath rule(text);
    if (gamefiles::moddable_rule_for(rule) == gamefiles::ModdableKind::kNotModdable ||
        gamefiles::is_user_file(rule))
      continue;
    const std::string* manifest_path = index.find(rule.text());
    if (manifest_path == nullptr) {
      edited.push_back({std::move(text), size_of(*game, rel), false});
      continue;
    }
    gamefiles::OsResult<std::string> digest = gamefiles::sha1_file_hex(*game, rel);
    if (!digest || *digest == patched->hashes.at(*manifest_path))
      continue;
    if (vault && vault->stat(*digest))
      continue;  // a vault blob: a mod's file, placed by the patch run
    edited.push_back({*manifest_path, size_of(*game, rel), true});
  }
  std::ranges::stable_sort(edited, std::less<>(), &EditedFile::rel_path);
  return edited;
}

Result<std::vector<EditedFile>> scan_edited_files_cmd(
    const std::shared_ptr<framework::AppHandle>& app,
    const app::PatcherState& patcher,
    const app::AppState& state,
    const app::ChannelArg& channel,
    Runtime& runtime) {
  auto guard = app::BusyGuard::enter(app, state, app::BusyState::kScanningMods);
  if (!guard)
    return fail(std::move(guard.error()));
  auto scanned = run_blocking(runtime, [clone = app::clone_patcher_state(patcher), channel] {
    return scan_edited_files(clone, channel);
  });
  guard->leave();
  if (!scanned)
    return fail(std::move(scanned.error()));
  return std::move(*scanned);
}

}  // namespace qz::mods
