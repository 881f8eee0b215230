#include "crash/dump_snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "gamefiles/root_dir.h"

namespace qz::crash {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBounceSize = 1 << 20;

std::unexpected<std::string> os_failure(int err) {
  return fail(os_error_text(err));
}

// Copies up to `length` bytes of `from` (from its start) to `to`; gives the count copied, which
// is less when the file shrank meanwhile. copy_file_range first; where the file system cannot,
// through a bounded buffer.
std::expected<uint64_t, int> copy_dump(int from, int to, uint64_t length) {
  uint64_t copied = 0;
  loff_t offset = 0;
  while (copied < length) {
    const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, length - copied, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0)
      return copied;
    if (errno == EINTR)
      continue;
    if (copied == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS))
      break;
    return std::unexpected(errno);
  }
  if (copied == length)
    return copied;
  std::vector<uint8_t> buffer(kBounceSize);
  while (copied < length) {
    const ssize_t n =
        ::pread(from, buffer.data(), std::min<uint64_t>(buffer.size(), length - copied),
                static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(errno);
    if (n == 0)
      break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        return std::unexpected(errno);
      done += w;
    }
    copied += static_cast<uint64_t>(n);
  }
  return copied;
}

}  // namespace

DumpSnapshot::DumpSnapshot(DumpSnapshot&& other) noexcept
    : data_(other.data_), size_(other.size_), written_at_(other.written_at_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

DumpSnapshot::~DumpSnapshot() {
  if (size_ > 0)
    ::munmap(const_cast<uint8_t*>(data_), size_);
}

Result<DumpSnapshot> open_dump_snapshot(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  gamefiles::OsResult<gamefiles::RootDir> root = gamefiles::RootDir::open(folder);
  if (!root)
    return fail(root.error().text);
  gamefiles::OsResult<UniqueFd> dump = root->open_read(path.filename().string());
  if (!dump)
    return fail(dump.error().text);
  struct stat st;
  if (::fstat(dump->get(), &st) != 0)
    return os_failure(errno);
  const uint64_t written_at = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  if (st.st_size == 0)
    return DumpSnapshot(nullptr, 0, written_at);

  // The unnamed copy lies in the dump's folder: the same file system, so a reflink can serve.
  UniqueFd copy(::open(root->path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!copy.valid())
    return os_failure(errno);
  const std::expected<uint64_t, int> copied =
      copy_dump(dump->get(), copy.get(), static_cast<uint64_t>(st.st_size));
  if (!copied)
    return os_failure(copied.error());
  if (*copied == 0)
    return DumpSnapshot(nullptr, 0, written_at);
  // The analysis reads nearly every page (the scans cover all of the dump's memory): mapping
  // them all at once costs one call instead of a fault for every few pages.
  void* mapped = ::mmap(nullptr, *copied, PROT_READ, MAP_PRIVATE | MAP_POPULATE, copy.get(), 0);
  if (mapped == MAP_FAILED)
    return os_failure(errno);
  return DumpSnapshot(static_cast<const uint8_t*>(mapped), *copied, written_at);
}

}  // namespace qz::crash
