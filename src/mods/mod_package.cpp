/*
 * Turns selected game files into an enabled mod archive in two passes over the same list. Inside
 * the busy guard the command takes the last recorded hash map; the check pass then reads and
 * decodes each file, and the write pass reads it again and streams it through the tar writer into
 * an AtomicFile. Both passes use read_selected, so the path rules and the size limit hold in each.
 * The manifest, moddable and decode checks are made only in the first, so write_mod_package relies
 * on a selection that check_package_files has accepted.
 */
#include "mods/mod_package.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "app/busy_guard.h"
#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/regular_file.h"
#include "base/tar_writer.h"
#include "gamefiles/names.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"
#include "mods/installed_mods.h"
#include "mods/mod_apply.h"
#include "mods/mod_name.h"

namespace qz::mods {

namespace {

namespace fs = std::filesystem;
using gamefiles::OsResult;
using gamefiles::RootDir;

std::unexpected<std::string> read_failure(std::string_view path, std::string_view cause) {
  return fail(fmt::format("Failed to read {}: {}", path, cause));
}

// The selected file at `path` (a manifest path as written) beneath `game`, whole, once it is
// within the mod step's size limit.
Result<std::string> read_selected(const OsResult<RootDir>& game, std::string_view path) {
  Result<std::string> disk_path = gamefiles::manifest_disk_path(path);
  if (!disk_path)
    return read_failure(path, disk_path.error());
  // The failure to open the game directory is held back until a file is needed: it is reported
  // against the first path read, and an empty selection succeeds without the directory.
  if (!game)
    return read_failure(path, game.error().text);
  OsResult<UniqueFd> fd = game->open_read(*disk_path);
  if (!fd)
    return read_failure(path, fd.error().text);
  struct stat st {};
  // The size comes from the open descriptor, not the path, so it belongs to the very file read
  // below; an oversized one is refused before its bytes are loaded.
  if (::fstat(fd->get(), &st) != 0)
    return read_failure(path, os_error_text(errno));
  if (Result<void> fits = check_mod_file_size(path, static_cast<uint64_t>(st.st_size)); !fits)
    return fail(std::move(fits.error()));
  std::expected<std::string, int> bytes =
      read_fd_capped(fd->get(), kModFileSizeLimit, static_cast<size_t>(st.st_size));
  if (!bytes)
    return read_failure(path, os_error_text(bytes.error()));
  // Grown past the limit while it was read.
  if (Result<void> fits = check_mod_file_size(path, bytes->size()); !fits)
    return fail(std::move(fits.error()));
  return std::move(*bytes);
}

// The span borrows the string's storage, so `text` must outlive every use of it.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

std::string package_stem(std::string_view mod_name) {
  std::string stem = sanitize_mod_name(mod_name);
  return stem.empty() ? std::string(kUnnamedMod) : stem;
}

Result<void> check_package_files(const fs::path& game_dir,
                                 const app::FileHashMap& hashes,
                                 std::span<const std::string> selected) {
  const OsResult<RootDir> game = RootDir::open(game_dir);
  for (const std::string& path : selected) {
    if (!hashes.contains(path))
      return fail(fmt::format("File '{}' is not in the manifest, cannot package", path));
    const gamefiles::ModdableKind kind = gamefiles::moddable_rule_for(path);
    if (kind == gamefiles::ModdableKind::kNotModdable)
      return fail(fmt::format("File '{}' is not moddable, cannot package", path));
    Result<std::string> content = read_selected(game, path);
    if (!content)
      return fail(std::move(content.error()));
    // Only the success of this step is used: its result is dropped, and write_mod_package packs
    // the bytes as they are on disk.
    if (auto clean = sanitize_mod_file(path, kind, bytes_of(*content)); !clean)
      return fail(std::move(clean.error()));
  }
  return {};
}

Result<fs::path> write_mod_package(const fs::path& game_dir,
                                   const fs::path& mods_dir,
                                   std::string_view stem,
                                   std::span<const std::string> selected) {
  // Best effort: a leftover that cannot be removed only takes room.
  (void)sweep_temporaries(mods_dir);
  Result<AtomicFile> archive =
      AtomicFile::create(mods_dir / (std::string(stem) + std::string(kEnabledSuffix)));
  if (!archive)
    return fail("Failed to create tar: " + archive.error());
  // The callback captures `archive` by reference, so the archive must outlive the writer.
  tar::Writer writer([&archive](std::span<const uint8_t> bytes) { return archive->write(bytes); });
  const OsResult<RootDir> game = RootDir::open(game_dir);
  for (const std::string& path : selected) {
    Result<std::string> content = read_selected(game, path);
    if (!content)
      return fail(std::move(content.error()));
    if (Result<void> added = writer.append_file(path, bytes_of(*content)); !added)
      return fail(fmt::format("Failed to add {} to tar: {}", path, added.error()));
  }
  // The end blocks must be in the temporary before commit renames it; with nothing selected they
  // are the whole archive, 1024 zero bytes.
  if (Result<void> ended = writer.finish(); !ended)
    return fail("Failed to finalize tar: " + ended.error());
  if (Result<void> committed = archive->commit(); !committed)
    return fail("Failed to finalize tar: " + committed.error());
  return archive->target();
}

Result<fs::path> package_mod_cmd(const std::shared_ptr<framework::AppHandle>& app,
                                 const app::PatcherState& patcher,
                                 const app::AppState& state,
                                 std::span<const std::string> selected,
                                 std::string_view mod_name,
                                 const app::ChannelArg& channel) {
  const app::PatcherState clone = app::clone_patcher_state(patcher);
  const fs::path game_dir = app::channel_game_dir(clone, channel);
  // Held until return, so the busy state spans the map lookup, the checks and the write.
  auto guard = app::BusyGuard::enter(app, state, app::BusyState::kPackagingMod);
  if (!guard)
    return fail(std::move(guard.error()));
  // The last run's map, whichever channel it was for.
  const std::shared_ptr<const app::PatchedHashes> patched = clone.last_patched_hashes->get();
  if (!patched)
    return fail(std::string(kNoManifest));
  const fs::path dir = mods_dir(clone.base_dir);
  const std::string stem = package_stem(mod_name);
  if (Result<void> checked = check_package_files(game_dir, patched->hashes, selected); !checked)
    return fail(std::move(checked.error()));
  return write_mod_package(game_dir, dir, stem, selected);
}

}  // namespace qz::mods
