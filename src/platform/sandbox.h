// The sandbox the game runs in, as a patch run prepares and checks it and as the launch grants it.
// On Linux a Landlock policy takes the place of a restricted token: read access to the vault, the
// virtual file map and the channel's game directory, read and write access to the game's
// "Settings" and "ScreenShot" folders, and for a Windows game its Wine prefix and the link relay.
//
// Threads: a Sandbox and its tokens may be used from any thread; a probe never restricts the
// calling thread (it runs on a throw-away thread of its own).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace qz::platform {

// What a patch run holds while it runs: the policy the game will run under. Released by letting
// it go.
class SandboxToken {
 public:
  virtual ~SandboxToken() = default;
  // The text that names the sandbox's identity in its grants.
  virtual const std::string& sid() const = 0;
  // Opens `path` (an existing file or directory) read-only under the policy and closes it:
  // "OK (readable)", "DENIED ({})" with the system's text, e.g.
  // "DENIED (Permission denied (os error 13))", or "impersonate failed" when the policy cannot be
  // applied.
  virtual std::string probe_path_read(const std::filesystem::path& path) const = 0;
  // The policy as it stands, ready to be applied to a new program (landlock_restrict_self); a
  // close-on-exec descriptor. Fails with the system's text.
  virtual Result<UniqueFd> restriction() const = 0;
  // Whether the policy can be applied at all: it is applied to a throw-away thread, which ends.
  virtual bool can_apply() const = 0;
};

class Sandbox {
 public:
  virtual ~Sandbox() = default;
  // A token for the current user, or a failure text (for example a kernel without Landlock).
  virtual Result<std::unique_ptr<SandboxToken>> create_restricted_token() = 0;
  // Creates `vault`, `game_dir` and its "Settings" and "ScreenShot" folders (failures ignored),
  // then for the four paths in that order (read, read, write, write) checks that `sid` holds the
  // access (`repair` false) or grants it (`repair` true). Answers how many of the four hold their
  // access afterwards (0 to 4); nothing else is reported.
  virtual int grant_game_user_dirs(const std::filesystem::path& vault,
                                   std::string_view sid,
                                   const std::filesystem::path& game_dir,
                                   bool repair) = 0;

  // Makes `sid`'s policy hold read access (`write` false) or read and write access for the file
  // or directory at `path` now, in place of what it held for that path before; the path's last
  // component is never followed (a link there is granted nothing). Nothing on disk changes. Fails
  // with "grant_path {path}: {system text}", or "grant_path {path}: no such sandbox" for a sid
  // that names no live token.
  virtual Result<void> grant_path(std::string_view sid,
                                  const std::filesystem::path& path,
                                  bool write) = 0;
  // false when `sid`'s policy already holds exactly that access for the very file or directory
  // at `path`; otherwise grant_path, then true. Fails as grant_path.
  virtual Result<bool> ensure_path_grant(std::string_view sid,
                                         const std::filesystem::path& path,
                                         bool write) = 0;
  // For a Windows game: the Wine prefix read and write (made, mode 0700, when missing) and the
  // link relay's program file read and executable. Fails as grant_path.
  virtual Result<void> grant_wine(std::string_view sid,
                                  const std::filesystem::path& prefix,
                                  const std::filesystem::path& relay) = 0;
};

// Read access for `path`: grant_path when `grant` is set, else ensure_path_grant.
Result<void> grant_sandbox_path(Sandbox& sandbox,
                                bool grant,
                                std::string_view sid,
                                const std::filesystem::path& path);

// Keeps in `paths`, in order, only those that exist and that `token` cannot read (a probe whose
// answer is not "OK (readable)").
void probe_sandbox_reads(std::vector<std::filesystem::path>& paths, const SandboxToken& token);

}  // namespace qz::platform
