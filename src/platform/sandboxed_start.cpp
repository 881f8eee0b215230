/*
 * Builds the policy for a sandboxed game by taking a token from the sandbox and adding grants to
 * it under its sid. Required grants return at once on failure with a prefixed message, while the
 * two writable folders are best effort. The Wine part comes last, and the token is handed out only
 * after every required step has passed. An early return drops the token and with it the grants
 * made so far.
 */
#include "platform/sandboxed_start.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "platform/wine_server.h"

namespace qz::platform {

namespace fs = std::filesystem;

namespace {

// lstat looks at the path itself, so a link counts as present even when its target is missing.
bool exists_here(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Steps 4 and 5: a folder of the game's own, read and write; failures are ignored.
void grant_writable_folder(Sandbox& sandbox,
                           const SandboxPlan& plan,
                           const std::string& sid,
                           const fs::path& folder) {
  // The creation error can be ignored because the lstat below decides: a link or a file under that
  // name gets no write grant.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  if (plan.grant)
    (void)sandbox.grant_path(sid, folder, /*write=*/true);
  else
    (void)sandbox.ensure_path_grant(sid, folder, /*write=*/true);
}

}  // namespace

Result<std::shared_ptr<SandboxToken>> prepare_sandbox_policy(Sandbox& sandbox,
                                                             const SandboxPlan& plan) {
  Result<std::unique_ptr<SandboxToken>> made = sandbox.create_restricted_token();
  if (!made)
    return fail(fmt::format("Sandbox: failed to create restricted token: {}", made.error()));
  std::shared_ptr<SandboxToken> token = std::move(*made);
  // A reference into the token, so the token has to be held for as long as sid is used.
  const std::string& sid = token->sid();

  // Tested before any grant, since grants on a policy that cannot be applied would be of no use.
  if (!token->can_apply())
    return fail(
        "Sandbox: restricted token lacks SeChangeNotifyPrivilege (bypass-traverse-checking); "
        "every sandboxed path (game dir, vault) would be unreachable. Aborting sandboxed launch.");

  // Starts as success. ensure_path_grant answers with a bool that is not needed, so only its error
  // is carried over.
  Result<void> game;
  if (plan.grant) {
    game = sandbox.grant_path(sid, plan.game_dir, /*write=*/false);
  } else if (Result<bool> ensured = sandbox.ensure_path_grant(sid, plan.game_dir, false);
             !ensured) {
    game = std::unexpected(std::move(ensured.error()));
  }
  if (!game)
    return fail(fmt::format("Sandbox: failed to grant game dir: {}", game.error()));

  // The game directory itself is granted read only, so the game's write access comes from these
  // two folders.
  grant_writable_folder(sandbox, plan, sid, plan.game_dir / "Settings");
  grant_writable_folder(sandbox, plan, sid, plan.game_dir / "ScreenShot");

  // A missing vault is skipped, but one that is there and cannot be granted stops the launch; the
  // map below is treated alike.
  if (exists_here(plan.vault_dir)) {
    if (Result<void> vault = grant_sandbox_path(sandbox, plan.grant, sid, plan.vault_dir); !vault)
      return fail(fmt::format("Sandbox: failed to grant vault dir: {}", vault.error()));
  }
  if (exists_here(plan.map_path)) {
    if (Result<void> map = grant_sandbox_path(sandbox, plan.grant, sid, plan.map_path); !map)
      return fail(fmt::format("Sandbox: failed to grant vfs map: {}", map.error()));
  }

  // A Windows game without a prefix skips both the grant and the wait.
  if (plan.wine && plan.wine->prefix) {
    const fs::path& prefix = *plan.wine->prefix;
    if (Result<void> wine = sandbox.grant_wine(sid, prefix, plan.wine->relay); !wine)
      return fail(fmt::format("Sandbox: failed to grant the Wine prefix: {}", wine.error()));
    // With the default plan this blocks for up to 5000 ms; a server still running after that fails
    // the launch, though the grants succeeded.
    if (!wait_for_wine_server_end(prefix, plan.wine_server_wait))
      return fail(
          fmt::format("Sandbox: another Wine program is using {}; close it, then press Play again.",
                      prefix.string()));
  }
  return token;
}

}  // namespace qz::platform
