#include "gamefiles/vault_refs.h"

#include <algorithm>
#include <string>

#include "base/kv_store.h"
#include "base/utf8.h"
#include "gamefiles/root_dir.h"

namespace qz::gamefiles {

namespace {

namespace fs = std::filesystem;

// Removals are committed in groups of this many, one transaction each.
constexpr size_t kRemovalBatch = 4096;

std::string refs_key(std::string_view dir_name) {
  return std::string(kVaultRefsPrefix) + std::string(dir_name);
}

std::string_view text_of(kv::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the store key `key` is to be removed, given the union of the sets and the records
// that belong to the listed directories.
bool stale_key(std::string_view key,
               const VaultRefs& referenced,
               const std::unordered_set<std::string>& known_records) {
  if (key.size() < kVaultRefsPrefix.size() || !utf8::validate(key))
    return false;
  if (key.starts_with(kVaultRefsPrefix))
    return !known_records.contains(std::string(key));
  std::optional<Sha1Digest> digest = digest_of_name(key);
  return digest && !referenced.contains(*digest);
}

}  // namespace

std::optional<VaultRefs> load_vault_refs(const app::SealedPartition& verification,
                                         std::string_view dir_name) {
  Result<std::optional<kv::Bytes>> stored =
      app::store_get_sealed(verification, kv::bytes_of(refs_key(dir_name)));
  if (!stored || !*stored)
    return std::nullopt;
  const kv::Bytes& bytes = **stored;
  VaultRefs refs;
  Sha1Digest digest;
  for (size_t at = 0; bytes.size() - at >= digest.size(); at += digest.size()) {
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), digest.size(), digest.begin());
    refs.insert(digest);
  }
  return refs;
}

void save_vault_refs(const app::SealedPartition& verification,
                     std::string_view dir_name,
                     const VaultRefs& refs) {
  kv::Bytes bytes;
  bytes.reserve(refs.size() * sizeof(Sha1Digest));
  for (const Sha1Digest& digest : refs)
    bytes.insert(bytes.end(), digest.begin(), digest.end());
  (void)app::store_put_sealed(verification, kv::bytes_of(refs_key(dir_name)), bytes);
}

void add_vault_ref(VaultRefs& refs, std::string_view name) {
  if (std::optional<Sha1Digest> digest = digest_of_name(name))
    refs.insert(*digest);
}

std::vector<fs::path> all_channel_game_dirs(const app::PatcherState& patcher,
                                            std::span<const app::ChannelArg> channels) {
  std::vector<fs::path> dirs;
  dirs.reserve(channels.size());
  for (const app::ChannelArg& channel : channels)
    dirs.push_back(app::channel_game_dir(patcher, channel));
  return dirs;
}

void collect_vault_garbage(const app::PatcherState& patcher,
                           std::span<const fs::path> game_dirs,
                           const MonotonicClock& clock) {
  const auto start = clock();
  auto out_of_time = [&] { return clock() - start >= kCollectionBudget; };

  // The union of every listed directory's set, and the records that belong to them.
  if (game_dirs.empty())
    return;
  VaultRefs referenced;
  std::unordered_set<std::string> known_records;
  for (const fs::path& dir : game_dirs) {
    std::optional<std::string> name = game_dir_name(dir);
    if (!name)
      return;
    std::optional<VaultRefs> refs = load_vault_refs(patcher.verification, *name);
    if (!refs)
      return;
    referenced.merge(*refs);
    known_records.insert(refs_key(*name));
  }
  if (referenced.empty())
    return;

  // The store's records, over the partition as it was when the walk began.
  const kv::Partition& store = patcher.verification.partition;
  kv::WriteBatch removals;
  auto commit = [&] {
    (void)store.write(removals);
    removals.clear();
  };
  bool timed_out = false;
  (void)store.scan_keys([&](kv::ByteView key) {
    if (out_of_time()) {
      timed_out = true;
      return false;
    }
    if (stale_key(text_of(key), referenced, known_records)) {
      removals.remove(key);
      if (removals.size() == kRemovalBatch)
        commit();
    }
    return true;
  });
  commit();
  if (timed_out)
    return;

  // The vault's files: listed first, then deleted.
  gamefiles::OsResult<gamefiles::RootDir> vault = gamefiles::RootDir::open(patcher.vault_dir);
  if (!vault)
    return;
  gamefiles::OsResult<std::vector<gamefiles::DirEntry>> entries = vault->list("");
  if (!entries)
    return;
  std::vector<std::string> doomed;
  for (gamefiles::DirEntry& entry : *entries) {
    if (out_of_time())
      return;
    std::optional<Sha1Digest> digest = digest_of_name(entry.name);
    if (digest && !referenced.contains(*digest) && entry.kind == gamefiles::FileKind::kRegular)
      doomed.push_back(std::move(entry.name));
  }
  for (const std::string& name : doomed) {
    if (out_of_time())
      return;
    // The listing showed a regular file, and a failure is passed over: remove_file_forced's
    // look before the deletion would only add a system call per file.
    (void)vault->unlink(name);
  }
}

}  // namespace qz::gamefiles
