/*
 * Carries a patch run from its decisions to a settled state: finish_patch_run calls the helpers in
 * a fixed order, and a failed download or install, or a cancel seen in time, leaves it at once, so
 * installing starts only when no download failed. Parts of the FileDecisions are moved out on the
 * way, so a later step must not read a list that an earlier one consumed. The cancel flag is read
 * between steps. Once installing has begun it no longer ends the run and only keeps the vault from
 * being touched.
 */
#include "patch/finalisation.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/channel_flags.h"
#include "app/sealed_partition.h"
#include "base/kv_store.h"
#include "gamefiles/cached_file.h"
#include "gamefiles/file_copy.h"
#include "gamefiles/file_tree.h"
#include "gamefiles/names.h"
#include "gamefiles/os_error.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "gamefiles/vault_refs.h"
#include "gamefiles/vfs_map.h"
#include "patch/bulk_download.h"
#include "patch/cleaning.h"
#include "patch/download_messages.h"

namespace qz::patch {
namespace {

using gamefiles::OsError;
using gamefiles::OsResult;
using gamefiles::RootDir;

constexpr std::string_view kFinalizing = "Finalizing...";

// The flag pointer may be null, and such a run counts as not cancelled.
bool cancelled(const PatchRun& run) {
  return run.state.cancel && run.state.cancel->load();
}

// Takes the path as the manifest spells it, not the disk path, so the text names the file the way
// the lists do.
std::string could_not_install(std::string_view path, std::string_view cause) {
  return fmt::format("Could not install {}: {}", path, cause);
}

// Adds to `batch` the verification record of the blob just downloaded as `blob`: what one statx
// of the vault file gives, confirmed at `phase_start`. Nothing when the file cannot be examined
// or the record cannot be made.
void add_cached_file(kv::WriteBatch& batch,
                     const app::SealedPartition& verification,
                     const RootDir& vault,
                     const std::string& blob,
                     uint64_t phase_start) {
  OsResult<gamefiles::FileFacts> facts = vault.stat(blob);
  if (!facts)
    return;
  const gamefiles::CachedFile record{.id = facts->id,
                                     .size = facts->size,
                                     .modified = facts->modified,
                                     .last_verified = phase_start};
  gamefiles::batch_cached_file(batch, verification, blob, record);
}

// Fetches the queued blobs into the vault and records those that arrived. kEnded when the cancel
// flag stopped it; the first failed download's text when one failed.
Result<PhaseEnd> download_queued(PatchRun& run, FileDecisions& decisions) {
  // The size must be read before the next statement moves the list away.
  run.sink->emit_download_phase_start(decisions.downloads.size());
  Result<std::vector<BulkResult>> results = download_files_bulk(
      run.runtime, std::move(decisions.downloads), run.state.vault_dir, run.state.cancel);
  if (!results)
    return fail(std::move(results.error()));

  std::optional<std::string> first_failure;
  kv::WriteBatch records;
  // A vault that cannot be opened costs only the verification records; the results are still
  // searched for a failure.
  OsResult<RootDir> vault = RootDir::open(run.state.vault_dir);
  // Results and pairs share one index. Of three results whose second failed, entries 0 and 2 get
  // records and entry 1 gives the failure text.
  for (size_t i = 0; i < results->size() && i < decisions.download_pairs.size(); ++i) {
    const auto& [blob, path] = decisions.download_pairs[i];
    const BulkResult& result = (*results)[i];
    if (result) {
      if (vault)
        add_cached_file(records, run.state.verification, *vault, blob, decisions.phase_start);
    } else if (!first_failure) {
      // First means first in the list's order, not the first to fail in time.
      first_failure = download_failure_message(run.state, path, result.error());
    }
  }
  (void)run.state.verification.partition.write(records);

  // Read after the records are written, so blobs that arrived before a cancel keep theirs. It also
  // precedes the failure check: a cancelled run ends as kEnded even when a download failed.
  if (cancelled(run))
    return PhaseEnd::kEnded;
  run.sink->emit_download_file_cleared();
  if (first_failure)
    return fail(std::move(*first_failure));
  return PhaseEnd::kGoOn;
}

// Places the blob `blob` of the vault at the manifest path `path` of the game directory.
Result<void> install_file(const PatchRun& run,
                          const RootDir& vault,
                          const RootDir& game,
                          const std::string& path,
                          const std::string& blob) {
  Result<std::string> target = gamefiles::manifest_disk_path(path);
  if (!target)
    return fail(could_not_install(path, target.error()));
  // A target without a slash lies directly in the game directory and needs no folder.
  if (size_t slash = target->rfind('/'); slash != std::string::npos) {
    OsResult<void> made = game.make_dirs(std::string_view(*target).substr(0, slash));
    // ELOOP gets the message with the path, because the system's text alone would not tell which
    // file met the link.
    if (!made && made.error().code == ELOOP)
      return fail(could_not_install(path, made.error().text));
    if (!made)
      return fail(std::move(made.error().text));
  }

  // A player's own file is always a copy, so that their later edits never reach the blob; it
  // replaces the target only once whole.
  if (!gamefiles::is_user_file(path)) {
    (void)gamefiles::remove_file_forced(game, *target);
    // A hard link cannot be made over an existing name, hence the removal first. If the link
    // fails, for example because the vault is on another file system, the copy below takes over.
    if (vault.link(blob, game, *target))
      return {};
  }
  OsResult<void> copied = gamefiles::replace_with_copy(vault, blob, game, *target);
  if (copied)
    return {};
  const gamefiles::ReplaceErrorClass error_class =
      gamefiles::classify_replace_error(copied.error());
  if (error_class == gamefiles::ReplaceErrorClass::kOrdinary)
    return fail(could_not_install(path, copied.error().text));
  return fail(blocked_file_message(error_class, path, run.state.channels_base_dir));
}

// Stops at the first file that fails, so the rest of the list stays untouched.
Result<void> install_files(PatchRun& run, const FileDecisions& decisions) {
  const auto& list = decisions.install_list;
  // An empty list succeeds without opening either directory.
  if (list.empty())
    return {};
  OsResult<RootDir> game = RootDir::open(run.game_dir);
  if (!game)
    return fail(std::move(game.error().text));
  OsResult<RootDir> vault = RootDir::open(run.state.vault_dir);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& [path, blob] = list[i];
    run.sink->emit_overall_progress(kFinalizing, i + 1, list.size(), path);
    // The vault's open error is held back until here so that its message can name the first file.
    if (!vault)
      return fail(could_not_install(path, vault.error().text));
    if (Result<void> done = install_file(run, *vault, *game, path, blob); !done)
      return done;
  }
  return {};
}

// Moves the encrypted entries out of `decisions`, so it can run only once for them.
void write_map(const PatchRun& run, FileDecisions& decisions) {
  gamefiles::VfsEntries entries;
  if (run.virtualize)
    entries = gamefiles::build_vfs_entries(run.expected_hashes);
  gamefiles::merge_vfs_entries(entries, std::move(decisions.encrypted_map_entries));
  (void)gamefiles::write_vfs_map(run.state, run.channel, std::move(entries), /*dev_skip=*/false);
}

// Without a token or a probe nothing was learned, so the value of an earlier run stays.
void store_sandbox_health(const PatchRun& run, const FileDecisions& decisions) {
  if (!run.token || decisions.probes == 0)
    return;
  const std::string key =
      fmt::format("{}:{}", app::kSandboxHealthFlag, app::channel_key(run.channel));
  const std::string_view health = decisions.unreadable > 0 ? "broken" : "ok";
  (void)app::store_put_sealed(run.state.config, kv::bytes_of(key), kv::bytes_of(health));
}

// References are recorded before collecting, so that the blobs this run installed count as used.
void update_vault(const PatchRun& run, const FileDecisions& decisions) {
  if (cancelled(run))
    return;
  gamefiles::record_vault_refs(run.state.verification, run.game_dir, decisions.referenced,
                               run.manifest.own_hashes, run.manifest.encrypted_entries);
  // Without the channel list the directories of other channels are unknown, so nothing may be
  // collected.
  if (run.channels) {
    const std::vector<std::filesystem::path> game_dirs =
        gamefiles::all_channel_game_dirs(run.state, *run.channels);
    gamefiles::collect_vault_garbage(run.state, game_dirs);
  }
}

}  // namespace

// Takes the decisions by value because the steps consume them.
Result<PhaseEnd> finish_patch_run(PatchRun& run, FileDecisions decisions) {
  run.sink->emit_status("Cleaning...");
  remove_stale_files(run.game_dir, collect_path_set(run.expected_hashes), run.reset,
                     run.virtualize);
  run.log.mark(CheckLine::kCleaned);

  if (cancelled(run))
    return PhaseEnd::kEnded;
  // Counted before download_queued empties the list, and also when it is zero.
  run.log.count(CheckLine::kDownloads, decisions.downloads.size());
  if (!decisions.downloads.empty()) {
    Result<PhaseEnd> downloaded = download_queued(run, decisions);
    if (!downloaded || *downloaded == PhaseEnd::kEnded)
      return downloaded;
  }
  run.log.mark(CheckLine::kDownloaded);

  if (cancelled(run))
    return PhaseEnd::kEnded;
  run.sink->emit_status(kFinalizing);
  run.sink->reset_overall_progress();
  if (Result<void> installed = install_files(run, decisions); !installed)
    return fail(std::move(installed.error()));
  // Reached only when every listed file is in place; after a failure the blobs stay in the set for
  // the next run.
  if (!decisions.repairs.empty())
    gamefiles::BlobsToRepair(run.state.verification).remove(decisions.repairs);
  run.log.mark(CheckLine::kInstalled);

  write_map(run, decisions);
  store_sandbox_health(run, decisions);
  update_vault(run, decisions);
  run.log.mark(CheckLine::kSettled);
  // Depends on the token alone, so a run that probed nothing still logs "q 0/0".
  if (run.token)
    run.log.probe_line(fmt::format("{}/{}", decisions.probes, decisions.unreadable));
  return PhaseEnd::kGoOn;
}

}  // namespace qz::patch
