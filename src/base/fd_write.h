// Writing a whole buffer to a file descriptor, however the system splits the writes.
#pragma once

#include <cstdint>
#include <span>

namespace qz {

// Writes every byte of `bytes` to `fd`, going on after short writes and interruptions. Gives 0,
// or the errno of the write that failed (what was written before it stays written).
int write_all(int fd, std::span<const uint8_t> bytes);

}  // namespace qz
