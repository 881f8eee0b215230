// Fresh directories that only this user can enter, for files another program is to read or run:
// a fixed name in a shared folder lets another user plant a link there or swap the file between
// its writing and its use; a directory of our own, made with a name nobody can take first, does
// not.
//
// Threads: no shared state; any thread may use these.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace qz::platform {

// The system's folder for temporary files: $TMPDIR when it is an absolute path, else "/tmp".
std::filesystem::path system_temp_dir();

// A directory made by mkdtemp (mode 0700), removed with everything in it when the object goes,
// unless kept.
class PrivateDir {
 public:
  // Makes `parent`/`prefix` followed by six random characters. Fails with the errno of mkdtemp.
  static std::expected<PrivateDir, int> create(const std::filesystem::path& parent,
                                               std::string_view prefix);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the directory and what it holds in place.
  void keep() { path_.clear(); }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace qz::platform
