/*
 * Makes a complete copy under a temporary name and renames it over the target, so the target's
 * name never shows a half-written file. The copying step reports the first error and leaves its
 * temporary behind; the public function removes it on every failure.
 */
#include "gamefiles/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "gamefiles/file_tree.h"

namespace qz::gamefiles {
namespace {

// Callers pass `errno` directly, before another call can overwrite it.
std::unexpected<OsError> os_failure(int code) {
  return std::unexpected(OsError::from_code(code));
}

// Copies what is left of `from` to `to`, both at their current offsets: in the kernel where it
// can, else through a buffer (another file system, or one that cannot copy by itself).
OsResult<void> copy_bytes(int from, int to) {
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions. If a later
    // call fails with one of the codes below, the buffer loop therefore carries on where the
    // kernel stopped.
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (n > 0)
      continue;
    if (n == 0)
      return {};
    if (errno == EINTR)
      continue;
    // Only codes that mean the kernel cannot do this copy lead to the buffer; others, such as a
    // full disk, are final.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return os_failure(errno);
    break;
  }
  std::vector<char> buffer(size_t{128} << 10);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return os_failure(errno);
    if (n == 0)
      return {};
    // A write may take fewer bytes than asked, so `at` moves on by what was accepted.
    for (ssize_t at = 0; at < n;) {
      ssize_t w = ::write(to, buffer.data() + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        return os_failure(errno);
      at += w;
    }
  }
}

// Writes the copy into the new file `temp`, flushed.
OsResult<void> write_copy(const RootDir& from_root,
                          std::string_view from,
                          const RootDir& to_root,
                          std::string_view temp) {
  OsResult<UniqueFd> source = from_root.open_read(from);
  if (!source)
    return std::unexpected(std::move(source.error()));
  struct stat st;
  if (::fstat(source->get(), &st) != 0)
    return os_failure(errno);
  OsResult<UniqueFd> target = to_root.create(temp);
  if (!target)
    return std::unexpected(std::move(target.error()));
  // Set explicitly because a mode given at creation is subject to the umask.
  if (::fchmod(target->get(), st.st_mode & 07777) != 0)
    return os_failure(errno);
  if (OsResult<void> copied = copy_bytes(source->get(), target->get()); !copied)
    return copied;
  // Flushed before the caller's rename, so that the new name is not put on data still waiting to
  // be written.
  if (::fsync(target->get()) != 0)
    return os_failure(errno);
  return {};
}

}  // namespace

OsResult<void> replace_with_copy(const RootDir& from_root,
                                 std::string_view from,
                                 const RootDir& to_root,
                                 std::string_view to) {
  const std::string temp = std::string(to) + std::string(kGameTempSuffix);
  (void)remove_file_forced(to_root, temp);
  OsResult<void> done = write_copy(from_root, from, to_root, temp);
  if (done) {
    done = to_root.rename(temp, to);
    // The second attempt is made only if the old entry was really removed; otherwise `done` keeps
    // the first rename's error.
    if (!done && remove_file_forced(to_root, to))
      done = to_root.rename(temp, to);
  }
  if (!done)
    (void)to_root.unlink(temp);
  return done;
}

}  // namespace qz::gamefiles
