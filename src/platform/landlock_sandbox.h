// The game's sandbox on Linux: a Landlock policy. A token is one policy under construction (a
// Landlock ruleset that handles every file-system right the kernel knows); its grants are the
// four directories a patch run prepares: the vault and the channel's game directory with read
// access (read files, list directories, execute), the game directory's "Settings" and
// "ScreenShot" folders with read and write access (also write, create and remove files and
// folders, truncate, and move within the granted trees). Everything outside them is denied to a
// thread that applies the policy.
//
// Grants and the repair flag. A Landlock rule lives only in the process that builds it and is
// bound to a directory's inode, not to its path; nothing is stored on disk. So:
//   - a check (repair false) keeps the rules earlier grants put into the token's policy and adds
//     a rule only for a path that has none yet (the first grant on a token builds the policy);
//     a path whose directory has been replaced since its rule was made (another inode) counts as
//     not holding its access;
//   - a repair (repair true) makes every path's rule again for the directory that is there now.
// A path counts when it is a directory now and the policy holds a rule with its access for that
// very directory. "Settings" and "ScreenShot" are never taken through a symbolic link (a link
// there gets no rule: writes through it could reach anywhere); the vault and the game directory
// may be links, the rule then covers their target. A sid that names no live token of this
// sandbox holds nothing.
//
// Probes: the policy is applied with landlock_restrict_self on a throw-away thread (it restricts
// only that thread, which ends right after the probe), never on the caller's thread.
//
// Failure texts of create_restricted_token: "Landlock is not available: {os error}" (a kernel
// built without it or with it switched off), "cannot create a Landlock ruleset: {os error}".
//
// Threads: every member may be called from any thread at once; the registry of live policies and
// each policy's list of rules have their own locks, held only to read or change them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/sandbox.h"

namespace qz::platform {

class LandlockSandbox : public Sandbox {
 public:
  LandlockSandbox();
  ~LandlockSandbox() override;

  Result<std::unique_ptr<SandboxToken>> create_restricted_token() override;
  int grant_game_user_dirs(const std::filesystem::path& vault,
                           std::string_view sid,
                           const std::filesystem::path& game_dir,
                           bool repair) override;

  // One token's policy (defined beside the token type, which holds it).
  struct Policy;

 private:
  std::mutex mu_;
  uint64_t tokens_made_ = 0;
  // Live tokens' policies by sid; a token's going away lets its entry lapse.
  std::map<std::string, std::weak_ptr<Policy>, std::less<>> policies_;
};

}  // namespace qz::platform
