/*
 * Loops over write(2), dropping from the front of the span what each call took; an empty span
 * makes no call.
 */
#include "base/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace qz {

int write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace qz
