// Test-only seams of the file layer (root_dir.h): failing a chosen operation on a chosen path
// with a chosen code, which is how tests reach the Windows error codes that Linux never yields
// (classify_replace_error), and resolving by the component walk as on kernels without openat2.
// Production code never uses them; while none is alive they cost one relaxed atomic load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace qz::gamefiles {

enum class FileOp : uint8_t {
  kStat,
  kOpenRead,
  kCreate,
  kList,
  kMakeDirs,
  kUnlink,
  kRemoveDir,
  kLink,
  kRename,
};

// While it lives, every `op` on `path` fails with OsError::from_code(code) before anything is
// touched. `path` is compared with the root's path joined with the operation's relative path
// (for link and rename, either end). Faults may be alive on several threads at once.
class ScopedFileFault {
 public:
  ScopedFileFault(FileOp op, std::filesystem::path path, int code);
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
  ~ScopedFileFault();

  // How many operations it has failed so far.
  size_t hits() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// While it lives, every resolution in the process uses the component walk instead of openat2.
class ScopedComponentWalk {
 public:
  ScopedComponentWalk();
  ScopedComponentWalk(const ScopedComponentWalk&) = delete;
  ScopedComponentWalk& operator=(const ScopedComponentWalk&) = delete;
  ~ScopedComponentWalk();
};

}  // namespace qz::gamefiles
