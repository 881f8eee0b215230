#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/unique_fd.h"

namespace qz {

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             size_t max_size,
                                             Links links) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  const UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid())
    return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > max_size)
    return std::nullopt;
  // The file may grow while it is read: the cap shows that.
  std::expected<std::string, int> bytes =
      read_fd_capped(fd.get(), max_size, static_cast<size_t>(st.st_size));
  if (!bytes || bytes->size() > max_size)
    return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::string, int> read_fd_capped(int fd, size_t max_size, size_t size_hint) {
  // One byte more than the hint, so a file of the expected size ends in the first buffer.
  std::string bytes(std::min(size_hint, max_size) + 1, '\0');
  size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      if (bytes.size() > max_size)
        return bytes;
      bytes.resize(std::min(bytes.size() * 2, max_size + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(errno);
    if (n == 0) {
      bytes.resize(length);
      return bytes;
    }
    length += static_cast<size_t>(n);
  }
}

}  // namespace qz
