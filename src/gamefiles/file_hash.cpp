/*
 * Hashes one regular file under a root through a descriptor of its own, and turns an open or read
 * failure into an OsError.
 */
#include "gamefiles/file_hash.h"

#include "base/hash.h"

namespace qz::gamefiles {

OsResult<std::string> sha1_file_hex(const RootDir& root, std::string_view rel) {
  OsResult<UniqueFd> fd = root.open_read(rel);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  std::expected<Sha1Digest, int> digest = sha1_fd(fd->get());
  if (!digest)
    return std::unexpected(OsError::from_code(digest.error()));
  return to_hex(*digest);
}

}  // namespace qz::gamefiles
