// Replacing a file whole, so a reader (or a crash) sees the old content or the new, never a
// mix: bytes go to a temporary file next to the target, which is flushed to disk and then
// renamed over the target; the directory is flushed after the rename.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qz {

// Every temporary made here ends in this suffix: "{target name}.{16 hex digits}.qztmp".
inline constexpr std::string_view kAtomicTempSuffix = ".qztmp";

// A fresh temporary name for the file named `target_name`, in that form: for writers that must
// put a file in place some other way than by renaming over the target (a vault blob is linked,
// never replaced), so that every leftover carries the one suffix that sweep_temporaries removes.
// The target's name is shortened when the whole would exceed NAME_MAX.
std::string atomic_temp_name(std::string_view target_name);

// A file being written under a temporary name. Bytes are appended with write(); commit()
// puts the file in place of the target. Dropped without commit (after a failure, or when the
// caller's checks of the bytes fail), it removes its temporary and the target stays as it was.
// One object belongs to one thread.
class AtomicFile {
 public:
  // Creates a fresh temporary in the target's directory, which must exist, with `mode` (before
  // the umask; 0700 for a program that will run): the target gets the temporary's mode when it is
  // put in place. Failures read
  // "failed to write {target}: {step}: {os error}".
  static Result<AtomicFile> create(std::filesystem::path target, mode_t mode = 0666);

  // Creates the temporary under the fixed name `temp_name` in the target's directory, for a file
  // whose other writers know that name (the game's settings file). Whatever lies under that name
  // is unlinked first (a left-over temporary, or a link planted there: the link goes, its target
  // stays untouched), then the file is made with O_EXCL and O_NOFOLLOW, so nothing else is ever
  // opened under that name. A directory under the name fails the creation. Writers of such a
  // file hold their own lock around it: two at once would take each other's temporary.
  // Failures are the system's message alone, as its callers hand them on unchanged:
  // "Is a directory (os error 21)".
  static Result<AtomicFile> create_fixed(std::filesystem::path target, std::string_view temp_name);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Result<void> write(std::span<const uint8_t> bytes);
  Result<void> write(std::string_view text) {
    return write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Flushes the file, renames it over the target and flushes the directory. The object is
  // spent afterwards, whatever the outcome; on failure the temporary is gone.
  Result<void> commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  // How failures read: with the target and the step, or the system's message alone.
  enum class Wording : uint8_t { kStep, kBare };

  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, Wording wording);
  void discard();
  std::string message(std::string_view step, int err) const;
  std::unexpected<std::string> failure(std::string_view step, int err);

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  Wording wording_ = Wording::kStep;
};

// Writes the whole file at once through an AtomicFile, created with `mode`. Failures read
// "failed to write {target}: {step}: {os error}".
Result<void> write_file_atomic(const std::filesystem::path& target,
                               std::span<const uint8_t> bytes,
                               mode_t mode = 0666);
inline Result<void> write_file_atomic(const std::filesystem::path& target,
                                      std::string_view text,
                                      mode_t mode = 0666) {
  return write_file_atomic(
      target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

// Removes the regular files whose names end in `suffix` from `dir` and the directories below it
// (symbolic links are neither followed nor removed): temporaries left by an interrupted run.
// Run it before anything writes there again, since a write in progress has its temporary too.
// Gives the number removed; tries every file, then reports the first failure, if any.
Result<size_t> sweep_temporaries(const std::filesystem::path& dir,
                                 std::string_view suffix = kAtomicTempSuffix);

}  // namespace qz
