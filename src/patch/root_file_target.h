// A download's destination under a root of the file layer (gamefiles/root_dir.h), for the
// download pipeline (base/download_pipeline.h): the bytes go to a temporary next to the file, and
// the commit flushes the temporary to disk and gives it the file's name. Nothing outside the root
// is touched, and no symbolic link is followed on the way.
//
//   RootFileTarget::create(vault, blob, blob + ".qztmp", RootFileTarget::Commit::kKeepExisting)
//   RootFileTarget::create(dir, "x.pak", "x.pak.quor-tmp", RootFileTarget::Commit::kReplace)
//
// Dropped without a commit, or after a failed one, the target removes its temporary: no partial
// file is ever left under either name. The directory is not flushed after the rename: a name
// lost to a power cut only means the file is fetched again, never that a wrong one stands there.
//
// Threads: one thread at a time; it may pass from the thread that writes to the one that commits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/download_pipeline.h"
#include "base/unique_fd.h"
#include "gamefiles/os_error.h"
#include "gamefiles/root_dir.h"

namespace qz::patch {

class RootFileTarget final : public download::Target {
 public:
  enum class Commit : uint8_t {
    // The temporary is linked to the name as a vault blob (gamefiles::name_blob): a file already
    // at the name is the file (a blob is named by its content), so it stays; the temporary goes.
    kKeepExisting,
    // The temporary is renamed over the file; when that fails, the file is removed
    // (gamefiles::remove_file_forced) and the rename tried once more.
    kReplace,
  };

  // Removes whatever lies at `temp` (a leftover of an interrupted write) and creates it afresh
  // (mode 0644 before the umask). `root` must outlive the target.
  static gamefiles::OsResult<RootFileTarget> create(const gamefiles::RootDir& root,
                                                    std::string rel,
                                                    std::string temp,
                                                    Commit mode);

  RootFileTarget(RootFileTarget&& other) noexcept;
  RootFileTarget& operator=(RootFileTarget&&) = delete;
  ~RootFileTarget() override;

  // Failures are the system's text, "No space left on device (os error 28)"; error() keeps it.
  Result<void> append(std::span<const uint8_t> chunk) override;
  Result<void> commit() override;

  // The error of the failed write or commit, once one failed.
  const std::optional<gamefiles::OsError>& error() const { return error_; }
  // Opens the temporary for reading through the file layer, as any reader would: whether the
  // written bytes are still there to be read (something may have removed or blocked them).
  gamefiles::OsResult<void> probe() const;

 private:
  RootFileTarget(const gamefiles::RootDir& root,
                 std::string rel,
                 std::string temp,
                 Commit mode,
                 UniqueFd fd);
  std::unexpected<std::string> failed(gamefiles::OsError error);
  gamefiles::OsResult<void> put_in_place();
  void discard();

  const gamefiles::RootDir* root_;
  std::string rel_;
  std::string temp_;
  Commit mode_;
  UniqueFd fd_;
  bool temp_exists_ = true;
  std::optional<gamefiles::OsError> error_;
};

}  // namespace qz::patch
