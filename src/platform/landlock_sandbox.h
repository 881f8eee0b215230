// The game's sandbox on Linux: a Landlock policy. A token is one policy: its grant list (a path
// with read, or read and write access, for the file or directory found there when it was
// granted) plus the fixed baseline of landlock_policy.h; everything else is denied to a program or
// thread that applies it. Grants come from grant_path and ensure_path_grant (the launch) and from
// grant_game_user_dirs (the patch run: the vault and the channel's game directory read, the
// game directory's "Settings" and "ScreenShot" folders read and write).
//
// A grant is bound to the inode found at its path, never to the path, and no link is followed at
// the path's last component (a "Settings" that is a link gets no rule: writes through it could
// reach anywhere). The ruleset is built from the list each time the policy is applied, so a
// replaced grant leaves nothing of the old object's access behind. Nothing is stored on disk: a
// rule lives only in the process that made it. A sid that names no live token holds nothing.
//
// grant_game_user_dirs: a check (repair false) is ensure_path_grant for each of the four paths, a
// repair (repair true) grant_path; a path counts when its grant holds afterwards.
//
// Probes: the policy is applied with landlock_restrict_self on a throw-away thread (it restricts
// only that thread, which ends right after the probe), never on the caller's thread.
//
// Failure texts of create_restricted_token: "Landlock is not available: {os error}" (a kernel
// built without it or with it switched off), "cannot create a Landlock ruleset: {os error}".
//
// Threads: every member may be called from any thread at once; the registry of live policies and
// each policy's grant list have their own locks, held only to read or change them.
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
  Result<void> grant_path(std::string_view sid,
                          const std::filesystem::path& path,
                          bool write) override;
  Result<bool> ensure_path_grant(std::string_view sid,
                                 const std::filesystem::path& path,
                                 bool write) override;
  Result<void> grant_wine(std::string_view sid,
                          const std::filesystem::path& prefix,
                          const std::filesystem::path& relay) override;

  // One token's policy (defined beside the token type, which holds it).
  struct Policy;

 private:
  std::shared_ptr<Policy> find(std::string_view sid);

  std::mutex mu_;
  uint64_t tokens_made_ = 0;
  // Live tokens' policies by sid; a token's going away lets its entry lapse.
  std::map<std::string, std::weak_ptr<Policy>, std::less<>> policies_;
};

}  // namespace qz::platform
