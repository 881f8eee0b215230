// Reading a whole small file from a place where anything may stand: only a regular file is read,
// opened without blocking, so a FIFO or a device never holds the reader up, and only up to a cap.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qz {

// Whether a symbolic link as the last component of the path is followed.
enum class Links { kFollow, kRefuse };

// The bytes of the file at `path` when it is a regular file of at most `max_size` bytes;
// otherwise (a folder, a FIFO, a link with Links::kRefuse, a file that is larger or grows past
// the cap while it is read) or when it cannot be opened or read, nothing.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             size_t max_size,
                                             Links links);

// Reads the open file `fd` from where it stands to its end, but never more than `max_size` + 1
// bytes: a result longer than `max_size` means the file is larger than the cap. `size_hint` (the
// size the caller expects) sizes the first buffer. Gives the bytes, or the errno of a failed read.
std::expected<std::string, int> read_fd_capped(int fd, size_t max_size, size_t size_hint);

}  // namespace qz
