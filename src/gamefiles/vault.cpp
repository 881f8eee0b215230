#include "gamefiles/vault.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/fd_write.h"
#include "base/hex.h"
#include "base/safe_path.h"
#include "gamefiles/file_tree.h"

namespace qz::gamefiles {

Result<void> check_blob_name(std::string_view name) {
  const bool alphanumeric = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (name.empty() || name.size() > kMaxBlobNameLength || !alphanumeric)
    return fail(fmt::format("unsafe blob name {}", quoted_for_message(name)));
  return {};
}

Result<std::vector<uint8_t>> blob_digest(std::string_view name) {
  if (name.size() % 2 != 0)
    return std::unexpected(std::string("Odd number of digits"));
  std::vector<uint8_t> bytes;
  bytes.reserve(name.size() / 2);
  for (size_t i = 0; i < name.size(); i += 2) {
    const int high = hex_digit_value(name[i]);
    const int low = hex_digit_value(name[i + 1]);
    if (high < 0 || low < 0) {
      const size_t at = high < 0 ? i : i + 1;
      return std::unexpected(fmt::format("Invalid character '{}' at position {}", name[at], at));
    }
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<Sha1Digest> digest_of_name(std::string_view name) {
  Sha1Digest digest;
  if (name.size() != 2 * digest.size())
    return std::nullopt;
  Result<std::vector<uint8_t>> bytes = blob_digest(name);
  if (!bytes)
    return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

OsResult<void> name_blob(const RootDir& vault, std::string_view temp, std::string_view blob) {
  OsResult<void> linked = vault.link(temp, blob);
  if (!linked && linked.error().code == EEXIST)
    return {};  // the blob is there already: the same bytes under the same name
  return linked;
}

OsResult<void> put_if_absent(const RootDir& vault,
                             const std::string& blob,
                             std::span<const uint8_t> bytes) {
  if (vault.stat(blob))
    return {};
  std::string temp = atomic_temp_name(blob);
  OsResult<UniqueFd> file = vault.create(temp);
  if (!file && file.error().code == EEXIST) {
    temp = atomic_temp_name(blob);
    file = vault.create(temp);
  }
  if (!file)
    return std::unexpected(std::move(file.error()));
  struct RemoveTemp {
    const RootDir& vault;
    const std::string& temp;
    ~RemoveTemp() { (void)vault.unlink(temp); }
  } remove_temp{vault, temp};

  int err = write_all(file->get(), bytes);
  if (err == 0 && ::fsync(file->get()) != 0)
    err = errno;
  if (::close(file->release()) != 0 && err == 0)
    err = errno;
  if (err != 0)
    return std::unexpected(OsError::from_code(err));
  return name_blob(vault, temp, blob);
}

BlobsToRepair::BlobsToRepair(app::SealedPartition verification)
    : verification_(std::move(verification)) {
  Result<std::optional<kv::Bytes>> stored =
      app::store_get_sealed(verification_, kv::bytes_of(kBlobsToRepairKey));
  if (!stored || !*stored)
    return;
  const std::string_view text(reinterpret_cast<const char*>((*stored)->data()), (*stored)->size());
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view name = text.substr(at, end - at);
    if (check_blob_name(name))
      names_.emplace(name);
    at = end + 1;
  }
}

bool BlobsToRepair::contains(std::string_view blob) const {
  std::lock_guard lock(mu_);
  return names_.contains(blob);
}

Result<void> BlobsToRepair::add(std::string_view blob) {
  std::lock_guard lock(mu_);
  if (names_.contains(blob))
    return {};
  std::set<std::string, std::less<>> more = names_;
  more.emplace(blob);
  if (Result<void> stored = store(more); !stored)
    return stored;
  names_ = std::move(more);
  return {};
}

void BlobsToRepair::remove(std::span<const std::string> blobs) {
  std::lock_guard lock(mu_);
  const size_t before = names_.size();
  for (const std::string& blob : blobs)
    names_.erase(blob);
  if (names_.size() != before)
    (void)store(names_);
}

Result<void> BlobsToRepair::store(const std::set<std::string, std::less<>>& names) const {
  const kv::ByteView key = kv::bytes_of(kBlobsToRepairKey);
  if (names.empty()) {
    if (kv::KvResult<void> removed = verification_.partition.remove(key); !removed)
      return fail(app::store_error_text(removed.error()));
    return {};
  }
  std::string text;
  for (const std::string& name : names) {
    text += name;
    text += '\n';
  }
  return app::store_put_sealed(verification_, key, kv::bytes_of(text));
}

OsResult<void> remove_damaged_blob(const RootDir& vault,
                                   BlobsToRepair& repair,
                                   std::string_view blob) {
  if (Result<void> recorded = repair.add(blob); !recorded)
    return std::unexpected(OsError::without_code(std::move(recorded.error())));
  return remove_file_forced(vault, blob);
}

}  // namespace qz::gamefiles
