#include "gamefiles/vfs_map.h"

#include <fmt/format.h>

#include "app/channel_flags.h"
#include "base/atomic_file.h"
#include "base/little_endian.h"
#include "base/utf8.h"
#include "gamefiles/game_dir_name.h"
#include "gamefiles/path_rules.h"
#include "gamefiles/root_dir.h"

namespace qz::gamefiles {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMapPrefix = "vfs-map-";
constexpr uint32_t kPlainTag = 0;
constexpr uint32_t kEncryptedTag = 1;

size_t entry_size(const std::string& key, const VfsEntry& entry) {
  size_t size = le_text_size(key) + sizeof(uint32_t);
  if (const auto* plain = std::get_if<VfsPlain>(&entry))
    return size + le_text_size(plain->blob);
  const auto& encrypted = std::get<VfsEncrypted>(entry);
  return size + le_text_size(encrypted.key) + le_text_size(encrypted.plain_hash) +
         le_text_size(encrypted.encrypted_name);
}

// Removes what interrupted map writes left in the channels base directory: regular files named
// like a map's temporary, "vfs-map-*.qztmp".
void sweep_map_temporaries(const fs::path& dir) {
  gamefiles::OsResult<gamefiles::RootDir> root = gamefiles::RootDir::open(dir);
  if (!root)
    return;
  gamefiles::OsResult<std::vector<gamefiles::DirEntry>> entries = root->list("");
  if (!entries)
    return;
  for (const gamefiles::DirEntry& entry : *entries) {
    if (entry.kind == gamefiles::FileKind::kRegular && entry.name.starts_with(kMapPrefix) &&
        entry.name.ends_with(kAtomicTempSuffix))
      (void)root->unlink(entry.name);
  }
}

}  // namespace

std::vector<uint8_t> encode_string_map(const VfsMap& map) {
  size_t size = le_text_size(map.root) + sizeof(uint64_t) + 1;
  for (const auto& [key, entry] : map.entries)
    size += entry_size(key, entry);
  std::vector<uint8_t> out(size);
  LeWriter fill(out);
  fill.text(map.root);
  fill.integer<uint64_t>(map.entries.size());
  for (const auto& [key, entry] : map.entries) {
    fill.text(key);
    if (const auto* plain = std::get_if<VfsPlain>(&entry)) {
      fill.integer(kPlainTag);
      fill.text(plain->blob);
    } else {
      const auto& encrypted = std::get<VfsEncrypted>(entry);
      fill.integer(kEncryptedTag);
      fill.text(encrypted.key);
      fill.text(encrypted.plain_hash);
      fill.text(encrypted.encrypted_name);
    }
  }
  fill.integer<uint8_t>(map.dev_skip ? 1 : 0);
  return out;
}

fs::path vfs_map_path(const app::PatcherState& patcher, const app::ChannelArg& channel) {
  const std::string name = game_dir_name(app::channel_game_dir(patcher, channel))
                               .value_or(std::string(app::kGameDirName));
  return patcher.channels_base_dir / fmt::format("{}{}.bin", kMapPrefix, name);
}

void add_protected_entry(VfsEntries& entries, std::string_view path, std::string_view hash) {
  const gamefiles::RulePath rule(path);
  if (gamefiles::is_protected_file(rule))
    entries.insert_or_assign(std::string(rule.text()), VfsPlain{std::string(hash)});
}

void merge_vfs_entries(VfsEntries& into, VfsEntries&& from) {
  for (auto& [key, entry] : from)
    into.insert_or_assign(key, std::move(entry));
  from.clear();
}

Result<std::optional<bool>> read_virtualize_flag(const app::ChannelArg& channel,
                                                 const app::SealedPartition& config) {
  Result<std::optional<kv::Bytes>> stored =
      app::read_channel_flag(config, app::kVirtualizeFlag, channel);
  if (!stored)
    return fail(std::move(stored.error()));
  if (!*stored)
    return std::optional<bool>();
  return std::optional<bool>(**stored == kv::Bytes{'1'});
}

Result<void> write_vfs_map(const app::PatcherState& patcher,
                           const app::ChannelArg& channel,
                           VfsEntries entries,
                           bool dev_skip) {
  const VfsMap map{
      .root = utf8::to_valid_lossy(patcher.vault_dir.string()),
      .entries = std::move(entries),
      .dev_skip = dev_skip,
  };
  const std::vector<uint8_t> bytes = encode_string_map(map);
  sweep_map_temporaries(patcher.channels_base_dir);
  return write_file_atomic(vfs_map_path(patcher, channel), bytes, 0600);
}

}  // namespace qz::gamefiles
