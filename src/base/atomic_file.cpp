/*
 * Writes files under temporary names and moves them into place. `fd_` carries the state of an
 * AtomicFile: while it is open the temporary belongs to the object and discard() removes it, and
 * at -1 discard() does nothing. Failed writes go through failure(), which discards, whereas
 * commit() gives up the descriptor halfway and from then on unlinks by hand. sweep_temporaries()
 * deals with what a killed process leaves behind.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <utility>

#include "base/errno_text.h"
#include "base/fd_write.h"
#include "base/hash.h"
#include "base/random.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The directory a file lies in, as something open() takes ("." for a bare name).
fs::path directory_of(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path temp_name_for(const fs::path& target) {
  return directory_of(target) / atomic_temp_name(target.filename().string());
}

int sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the rename itself has then been done.
  return err == EINVAL ? 0 : err;
}

}  // namespace

std::string atomic_temp_name(std::string_view target_name) {
  const std::string random = to_hex(random_bytes<8>());
  // Eight random bytes give 16 hex digits, so the tail is 1 + 16 + 6 = 23 bytes; with NAME_MAX at
  // 255 the target's name keeps at most its first 232.
  const size_t tail = 1 + random.size() + kAtomicTempSuffix.size();
  std::string name(target_name.substr(0, NAME_MAX - tail));
  name.reserve(name.size() + tail);
  name.append(".").append(random).append(kAtomicTempSuffix);
  return name;
}

AtomicFile::AtomicFile(fs::path target, fs::path temp, int fd, Wording wording)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), wording_(wording) {}

// The source is left with -1, so its destructor neither closes the descriptor nor unlinks the
// temporary that now belongs here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      wording_(other.wording_) {}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  if (fd_ < 0)
    return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
}

std::string AtomicFile::message(std::string_view step, int err) const {
  if (wording_ == Wording::kBare)
    return os_error_text(err);
  return fmt::format("failed to write {}: {}: {}", target_.string(), step, errno_text(err));
}

// `err` arrives by value, so the close and unlink in discard() cannot change the error being
// reported.
std::unexpected<std::string> AtomicFile::failure(std::string_view step, int err) {
  discard();
  return fail(message(step, err));
}

Result<AtomicFile> AtomicFile::create(fs::path target, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temp_name_for(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0)
      return AtomicFile(std::move(target), std::move(temp), fd, Wording::kStep);
    // Only a name already taken is worth another try, with fresh random digits. Attempts 0 to 3
    // make four names at most; a different error ends the loop at once.
    if (errno != EEXIST || attempt == 3)
      return fail(fmt::format("failed to write {}: cannot create a temporary file: {}",
                              target.string(), errno_text(errno)));
  }
}

Result<AtomicFile> AtomicFile::create_fixed(fs::path target, std::string_view temp_name) {
  fs::path temp = directory_of(target) / temp_name;
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
    return fail(os_error_text(errno));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(os_error_text(errno));
  return AtomicFile(std::move(target), std::move(temp), fd, Wording::kBare);
}

Result<void> AtomicFile::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0)
    return failure("the file is already closed", EBADF);
  if (int err = write_all(fd_, bytes); err != 0)
    return failure("cannot write the temporary file", err);
  return {};
}

Result<void> AtomicFile::commit() {
  if (fd_ < 0)
    return failure("the file is already closed", EBADF);
  // Flushed before the rename, or a crash could leave the target's name on a file whose bytes
  // never reached the disk.
  if (::fsync(fd_) != 0)
    return failure("cannot flush the temporary file", errno);
  // From here discard() does nothing, so the descriptor is not closed twice, and each failure up
  // to the rename has to unlink the temporary itself.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    return fail(message("cannot close the temporary file", err));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    return fail(message("cannot replace it", err));
  }
  // The new content is already in place here; an error means that the rename may not survive a
  // crash, not that the old file is back.
  if (int err = sync_directory(directory_of(target_)); err != 0)
    return fail(message("cannot flush its directory", err));
  return {};
}

Result<void> write_file_atomic(const fs::path& target,
                               std::span<const uint8_t> bytes,
                               mode_t mode) {
  Result<AtomicFile> file = AtomicFile::create(target, mode);
  if (!file)
    return fail(std::move(file.error()));
  if (Result<void> written = file->write(bytes); !written)
    return written;
  return file->commit();
}

Result<size_t> sweep_temporaries(const fs::path& dir, std::string_view suffix) {
  // Every name ends with the empty string, so an empty suffix would match every regular file below
  // `dir`.
  if (suffix.empty())
    return fail("sweep of temporaries needs a file name suffix");
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec)
    return fail(fmt::format("failed to list {}: {}", dir.string(), ec.message()));
  size_t removed = 0;
  std::string first_failure;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      if (first_failure.empty())
        first_failure = fmt::format("failed to list {}: {}", dir.string(), ec.message());
      break;
    }
    const fs::path& path = it->path();
    // symlink_status() looks at the entry itself; status() would follow a link and could report
    // its target as a regular file.
    if (!path.filename().string().ends_with(suffix) ||
        it->symlink_status(ec).type() != fs::file_type::regular)
      continue;
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    } else if (first_failure.empty()) {
      first_failure = fmt::format("failed to remove {}: {}", path.string(), errno_text(errno));
    }
  }
  if (!first_failure.empty())
    return fail(std::move(first_failure));
  return removed;
}

}  // namespace qz
