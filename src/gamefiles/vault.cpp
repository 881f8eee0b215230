#include "gamefiles/vault.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_file.h"
#include "base/fd_write.h"
#include "base/hex.h"
#include "base/safe_path.h"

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

}  // namespace qz::gamefiles
