// The one way to touch files under a game directory, the vault or the Mods folder: every
// operation names a path relative to a root directory held open, and is resolved beneath that
// root with no symbolic link at any component. A link found on the way fails the operation
// ("Too many levels of symbolic links (os error 40)"); a link as the last component is an entry
// of its own (stat describes it, unlink removes it, open refuses it), never followed. So nothing
// a player, a mod or a manifest puts into the tree can make the launcher read, write or delete
// a file outside it.
//
// Resolution uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; where the kernel lacks it,
// a walk that opens one component at a time with O_NOFOLLOW. Both give the same answers.
//
// Paths: names joined by single '/'; no leading '/', no empty, "." or ".." component, no NUL.
// A backslash is an ordinary character of a name (callers turn manifest paths into this form
// with manifest_disk_path, names.h). Other paths fail without a code: "unsafe path ...".
//
// Failures are `OsError`s: the system's message and code, "No such file or directory (os error
// 2)"; callers say which file and what they were doing.
//
// Threads: a RootDir only holds its descriptor; every operation is const and may run on any
// number of threads at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "gamefiles/file_facts.h"
#include "gamefiles/os_error.h"

namespace qz::gamefiles {

// One entry of a directory listing, its kind as the listing gives it (no link followed).
struct DirEntry {
  std::string name;
  FileKind kind;
};

class RootDir {
 public:
  // Opens the root directory itself. The root is ours: links in `root`'s own path are followed.
  static OsResult<RootDir> open(std::filesystem::path root);

  RootDir(RootDir&&) noexcept = default;
  RootDir& operator=(RootDir&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }

  // Facts of the entry at `rel`, from one statx that does not follow a link there.
  OsResult<FileFacts> stat(std::string_view rel) const;

  // Opens a regular file for reading. Anything else fails at once, without blocking or touching
  // it: a link (os error 40), a directory, FIFO, socket or device ("not a regular file").
  OsResult<UniqueFd> open_read(std::string_view rel) const;

  // Creates a new regular file for writing (mode 0644 before the umask). An entry already at
  // `rel`, of any kind, fails with "File exists (os error 17)": a file is never truncated in
  // place, since it may be a hard link that shares its content with a vault blob.
  OsResult<UniqueFd> create(std::string_view rel) const;

  // The entries of the directory at `rel` ("" for the root), in listing order, without "." and
  // "..". A failure while reading ends the listing early with what was read.
  OsResult<std::vector<DirEntry>> list(std::string_view rel) const;

  // Creates the directory at `rel` and each missing directory above it (mode 0755 before the
  // umask); existing directories are fine.
  OsResult<void> make_dirs(std::string_view rel) const;

  // Removes the entry at `rel` (a link itself, never its target); directories fail.
  OsResult<void> unlink(std::string_view rel) const;
  // Removes the empty directory at `rel`.
  OsResult<void> remove_dir(std::string_view rel) const;

  // Makes `to` under `to_root` a new hard link to the entry at `from` (a link is linked as
  // itself). An existing entry at `to` fails with "File exists (os error 17)".
  OsResult<void> link(std::string_view from, const RootDir& to_root, std::string_view to) const;
  OsResult<void> link(std::string_view from, std::string_view to) const {
    return link(from, *this, to);
  }

  // Renames the entry at `from` to `to` under `to_root`, replacing what is there.
  OsResult<void> rename(std::string_view from, const RootDir& to_root, std::string_view to) const;
  OsResult<void> rename(std::string_view from, std::string_view to) const {
    return rename(from, *this, to);
  }
  // Renames the entry at `from` to `to` in the same root only when nothing is at `to`: an entry
  // there, of any kind, fails with "File exists (os error 17)" and both stay as they were.
  OsResult<void> rename_new(std::string_view from, std::string_view to) const;

 private:
  RootDir(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

// The identity of the entry at `rel` (a link's own), as RootDir::stat gives it.
inline OsResult<FileId> file_id_of(const RootDir& root, std::string_view rel) {
  OsResult<FileFacts> facts = root.stat(rel);
  if (!facts)
    return std::unexpected(std::move(facts.error()));
  return facts->id;
}

}  // namespace qz::gamefiles
