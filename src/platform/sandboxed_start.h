// The policy a sandboxed game starts under, made in the launch's order:
//   1. a token (its policy) from the sandbox; failure: "Sandbox: failed to create restricted
//      token: {}" (the sandbox's text). Without Landlock the launch fails: a sandboxed channel
//      never starts unsandboxed;
//   2. the policy must apply (on a throw-away thread), else "Sandbox: restricted token lacks
//      SeChangeNotifyPrivilege (bypass-traverse-checking); every sandboxed path (game dir, vault)
//      would be unreachable. Aborting sandboxed launch.";
//   3. the game directory read: grant_path with the grant flag, else ensure_path_grant; failure:
//      "Sandbox: failed to grant game dir: {}";
//   4. "Settings" in the game directory made with its parents (failure ignored), then read and
//      write in the same way when it is a directory there (not a link, not a file); a failure is
//      ignored;
//   5. "ScreenShot" as 4;
//   6. the vault read (grant_sandbox_path) only when it exists; failure: "Sandbox: failed to grant
//      vault dir: {}";
//   7. the virtual file map as 6; failure: "Sandbox: failed to grant vfs map: {}";
//   8. (no kernel objects to open on Linux);
//   then, for a Windows game: the prefix read and write and the relay readable (failure:
//   "Sandbox: failed to grant the Wine prefix: {}"), and a wait of up to `wine_server_wait` for a
//   Wine server of the prefix started outside the policy to end (it would open the game's files
//   for it unconfined), else "Sandbox: another Wine program is using {}; close it, then press
//   Play again." (the prefix).
// Grants made before a failure stay in the token, which the failure lets go.
//
// Threads: runs on the caller's thread (the launch's task); it may wait up to wine_server_wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/sandbox.h"

namespace qz::platform {

struct SandboxPlan {
  std::filesystem::path game_dir{};
  std::filesystem::path vault_dir{};
  std::filesystem::path map_path{};
  // The grant flag: every grant is made again (a development channel without patching), instead
  // of only those the policy does not hold.
  bool grant = false;
  // For a Windows game: the prefix Wine uses (none when Wine has none to use) and the relay.
  struct Wine {
    std::optional<std::filesystem::path> prefix{};
    std::filesystem::path relay{};
  };
  std::optional<Wine> wine{};
  std::chrono::milliseconds wine_server_wait{5000};
};

// Steps 1 to 8 and the Wine wait, as above: the token whose policy the game starts under.
Result<std::shared_ptr<SandboxToken>> prepare_sandbox_policy(Sandbox& sandbox,
                                                             const SandboxPlan& plan);

}  // namespace qz::platform
