#include "mods/mod_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/hash.h"
#include "base/tar_reader.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "gamefiles/os_error.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"
#include "gamefiles/vault.h"
#include "mods/sanitize_png.h"
#include "mods/sanitize_wav.h"

namespace qz::mods {

namespace {

namespace fs = std::filesystem;
using gamefiles::ModdableKind;
using gamefiles::OsError;
using gamefiles::OsResult;
using gamefiles::RootDir;

// Creates the vault with its missing parents and opens it.
OsResult<RootDir> open_vault(const fs::path& vault_dir) {
  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec)
    return std::unexpected(OsError::from_code(ec.value()));
  return RootDir::open(vault_dir);
}

}  // namespace

void ManifestPathIndex::add(std::string_view path) {
  paths_.push_back(path);
  auto [it, inserted] = by_key_.try_emplace(unicode::to_lower(path), path);
  if (!inserted && path < it->second)
    it->second = path;
}

void ManifestPathIndex::seal() {
  std::sort(paths_.begin(), paths_.end());
  Sha256Hasher hasher;
  for (std::string_view path : paths_) {
    hasher.update(path);
    hasher.update(std::string_view("\0", 1));
  }
  paths_digest_ = to_hex(hasher.finish());
  std::vector<std::string_view>().swap(paths_);
}

const std::string* ManifestPathIndex::find(std::string_view key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : &it->second;
}

std::string archive_entry_key(std::string_view entry_path) {
  std::string path = gamefiles::normalize_rule_path(utf8::to_valid_lossy(entry_path));
  // Lower-casing neither makes nor removes '.' or '/', so the prefixes come off afterwards alike.
  std::string_view rest = path;
  while (rest.starts_with("./"))
    rest.remove_prefix(2);
  while (rest.starts_with('/'))
    rest.remove_prefix(1);
  return std::string(rest);
}

Result<void> check_mod_file_size(std::string_view path, uint64_t size) {
  if (size > kModFileSizeLimit)
    return fail(
        fmt::format("file '{}' is {} bytes, exceeds {} byte limit", path, size, kModFileSizeLimit));
  return {};
}

Result<std::vector<uint8_t>> sanitize_mod_file(std::string_view path,
                                               ModdableKind kind,
                                               std::span<const uint8_t> content) {
  Result<std::vector<uint8_t>> clean =
      kind == ModdableKind::kAudio ? sanitize_wav(content) : sanitize_png(content);
  if (!clean)
    return fail(fmt::format("failed to sanitize '{}': {}", path, clean.error()));
  // A file the step would refuse as input is not kept as its output either.
  if (Result<void> fits = check_mod_file_size(path, clean->size()); !fits)
    return fail(std::move(fits.error()));
  return clean;
}

Result<ModOverrides> apply_mod_archive(UniqueFd archive,
                                       const ManifestPathIndex& index,
                                       const fs::path& vault_dir,
                                       const std::function<bool()>& cancelled) {
  OsResult<RootDir> vault = open_vault(vault_dir);
  if (!vault)
    return fail("Failed to create vault: " + vault.error().text);
  Result<tar::Reader> reader = tar::Reader::over_file(std::move(archive));
  if (!reader)
    return fail("Failed to read tar entries: " + reader.error());

  ModOverrides table;
  for (;;) {
    if (cancelled && cancelled())
      return fail("cancelled");
    Result<std::optional<tar::Entry>> entry = reader->next();
    if (!entry)
      return fail("Tar entry error: " + entry.error());
    if (!*entry)
      return table;
    if (!(*entry)->is_regular_file())
      continue;
    const std::string* path = index.find(archive_entry_key((*entry)->path));
    if (path == nullptr)
      continue;
    const ModdableKind kind = gamefiles::moddable_rule_for(*path);
    if (kind == ModdableKind::kNotModdable)
      return fail(fmt::format("file '{}' is not in the moddable whitelist", *path));
    if (Result<void> fits = check_mod_file_size(*path, (*entry)->size); !fits)
      return fail(std::move(fits.error()));
    Result<std::vector<uint8_t>> content = reader->read_content();
    if (!content)
      return fail(fmt::format("Failed to read '{}': {}", *path, content.error()));
    Result<std::vector<uint8_t>> clean = sanitize_mod_file(*path, kind, *content);
    if (!clean)
      return fail(std::move(clean.error()));
    std::string blob = to_hex(sha1(*clean));
    if (OsResult<void> kept = gamefiles::put_if_absent(*vault, blob, *clean); !kept)
      return fail("Failed to write mod to vault: " + kept.error().text);
    table.insert_or_assign(*path, std::move(blob));
  }
}

}  // namespace qz::mods
