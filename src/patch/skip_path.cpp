#include "patch/skip_path.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http_client.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "gamefiles/game_dir_name.h"
#include "gamefiles/manifest.h"
#include "gamefiles/names.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "gamefiles/vault_refs.h"
#include "gamefiles/vfs_map.h"
#include "patch/cleaning.h"
#include "patch/manifest_fetch.h"
#include "patch/single_file_download.h"

namespace qz::patch {
namespace {

// The skip manifest's bytes, or nothing when the request fails, is not answered with 2xx, or its
// body breaks off or grows past the manifests' cap.
std::optional<std::vector<uint8_t>> fetch_skip_manifest(const PatchRun& run) {
  if (!run.state.http)
    return std::nullopt;
  const std::string url = fmt::format("{}/{}", run.state.skip_manifest_base_url.reveal().view(),
                                      unicode::trim(run.channel.path));
  Result<std::optional<std::vector<uint8_t>>> body =
      fetch_manifest_bytes(*run.state.http, url, [] { return false; });
  return body ? std::move(*body) : std::nullopt;
}

// Whether an entry (of any kind) is at `blob` in the vault; a link there counts, never followed.
bool in_vault(const std::filesystem::path& vault_dir, const std::string& blob) {
  gamefiles::OsResult<gamefiles::RootDir> vault = gamefiles::RootDir::open(vault_dir);
  return vault && vault->stat(blob).has_value();
}

// The map's entries: each encrypted file whose blob is in the vault or could be fetched there.
gamefiles::VfsEntries encrypted_entries_in_vault(const PatchRun& run,
                                                 const gamefiles::RawManifest& manifest) {
  gamefiles::VfsEntries entries;
  for (const auto& [path, entry] : manifest.files) {
    const auto* encrypted = std::get_if<gamefiles::RawEntry::Encrypted>(&entry.value);
    if (!encrypted || !gamefiles::check_blob_name(encrypted->e))
      continue;
    if (!in_vault(run.state.vault_dir, encrypted->e) &&
        !download_file(encrypted->e, run.state.vault_dir / encrypted->e, run.state))
      continue;
    entries.insert_or_assign(gamefiles::normalize_rule_path(path),
                             gamefiles::VfsEncrypted{encrypted->k, encrypted->o, encrypted->e});
  }
  return entries;
}

// Adds the entries' blobs to the channel's reference record, when it has one.
void add_to_vault_refs(const PatchRun& run, const gamefiles::VfsEntries& entries) {
  std::optional<std::string> dir_name = gamefiles::game_dir_name(run.game_dir);
  if (!dir_name)
    return;
  std::optional<gamefiles::VaultRefs> refs =
      gamefiles::load_vault_refs(run.state.verification, *dir_name);
  if (!refs)
    return;
  const size_t before = refs->size();
  for (const auto& [key, entry] : entries)
    gamefiles::add_vault_ref(*refs, std::get<gamefiles::VfsEncrypted>(entry).encrypted_name);
  if (refs->size() > before)
    gamefiles::save_vault_refs(run.state.verification, *dir_name, *refs);
}

}  // namespace

void run_skip_path(PatchRun& run) {
  run.sink->emit_status("Skipping patch (dev channel)...");
  (void)run_blocking(run.runtime,
                     [game_dir = run.game_dir] { return clean_temp_leftovers(game_dir); });

  if (std::optional<std::vector<uint8_t>> bytes = fetch_skip_manifest(run)) {
    if (Result<gamefiles::RawManifest> manifest = gamefiles::decode_manifest(*bytes)) {
      gamefiles::VfsEntries entries = encrypted_entries_in_vault(run, *manifest);
      (void)gamefiles::write_vfs_map(run.state, run.channel, entries, /*dev_skip=*/true);
      add_to_vault_refs(run, entries);
    }
  }

  run.sink->emit_status("Ready");
  run.log.mark(CheckLine::kSkipped);
}

}  // namespace qz::patch
