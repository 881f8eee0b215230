// What one look at a directory entry tells about it: its kind, size, link count, last-write time
// and identity, all from a single statx that never follows a symbolic link. The verification
// cache trusts a vault blob whose identity, size and time are unchanged since it was last read.
#pragma once

#include <cstdint>
#include <variant>

namespace qz::gamefiles {

enum class FileKind : uint8_t {
  kRegular,
  kDirectory,
  kSymlink,  // the link itself: never followed
  kOther,    // FIFO, socket, device
};

// The identity of a file on its volume: two entries are the same file exactly when their
// `FileId`s are equal (same variant, every field equal). Linux yields `Inode`; the other two are
// the identities that records written on Windows hold, kept so such records can be read (they
// never equal an `Inode`, so those records simply stop matching).
struct FileId {
  struct Inode {
    uint64_t device;
    uint64_t inode;
    bool operator==(const Inode&) const = default;
  };
  struct LowRes {
    uint32_t volume;
    uint64_t index;
    bool operator==(const LowRes&) const = default;
  };
  struct HighRes {
    uint64_t volume;
    unsigned __int128 file;
    bool operator==(const HighRes&) const = default;
  };

  std::variant<Inode, LowRes, HighRes> value;
  bool operator==(const FileId&) const = default;
};

struct FileFacts {
  FileKind kind;
  uint64_t size;
  uint64_t link_count;
  // Last-write time as a Windows file time: 100 ns steps since 1601-01-01 UTC.
  uint64_t modified;
  FileId id;
};

// The Windows file time of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// (secs + 11644473600) * 10^7 + nanos / 100: nanoseconds round down to 100 ns. Times before
// 1601 give 0 and times past the range the largest value.
uint64_t windows_file_time(int64_t unix_secs, uint32_t nanos);

}  // namespace qz::gamefiles
