// A dump file read for its report without trusting it to stay put. Mapping the dump itself would
// end the launcher with SIGBUS if another program shrank the file while it is read, so the dump
// is copied (copy_file_range: a reflink where the file system offers one) into an unnamed
// temporary file (O_TMPFILE) in the dump's own folder, which nobody else can reach, and that
// snapshot is mapped read-only. The dump itself is opened only as a regular file, without
// blocking and without following a link, and is never written.
//
// Threads: a snapshot is read-only once made; any thread may read it while it lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace qz::crash {

class DumpSnapshot {
 public:
  DumpSnapshot(DumpSnapshot&& other) noexcept;
  DumpSnapshot& operator=(DumpSnapshot&&) = delete;
  ~DumpSnapshot();

  // The bytes as they were copied; empty for an empty file.
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // The dump's last-write time in whole seconds since 1970; 0 before 1970.
  uint64_t written_at() const { return written_at_; }

 private:
  friend Result<DumpSnapshot> open_dump_snapshot(const std::filesystem::path& path);
  DumpSnapshot(const uint8_t* data, size_t size, uint64_t written_at)
      : data_(data), size_(size), written_at_(written_at) {}

  const uint8_t* data_;
  size_t size_;
  uint64_t written_at_;
};

// The snapshot of the dump at `path`. Failures are the system's texts ("No such file or directory
// (os error 2)"), "not a regular file" for a FIFO, folder, device or link.
Result<DumpSnapshot> open_dump_snapshot(const std::filesystem::path& path);

}  // namespace qz::crash
