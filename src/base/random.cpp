/*
 * Fills the span by calling getrandom until `done` reaches its size, since one call may give fewer
 * bytes than asked; an empty span makes no call.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/errno_text.h"

namespace qz {

void fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      std::fprintf(stderr, "the system random generator failed: %s\n", errno_text(errno).c_str());
      std::abort();
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace qz
