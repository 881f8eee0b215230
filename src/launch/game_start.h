// The start of the game, after the integrity check: "quor.dat" of the checked record runs
// (platform/game_process.h: natively from the held descriptor, or through Wine), with the game
// directory as its current directory and the game's three variables added to the launcher's
// environment, either plainly, as the player, or sandboxed, inside the Landlock policy that
// platform/sandboxed_start.h makes. A failure becomes a text the player can act on.
//
// Threads: plain functions; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "gamefiles/os_error.h"
#include "launch/integrity_check.h"
#include "platform/game_process.h"
#include "platform/sandbox.h"

namespace qz::launch {

struct StartInputs {
  std::filesystem::path exe_path;  // the game directory joined with "quor.dat"
  std::filesystem::path game_dir;
  std::filesystem::path vault_dir;
  std::filesystem::path map_path;  // the virtual file map
  // The three variables of the game, (name, value), in their order.
  std::vector<std::pair<std::string, std::string>> env_pairs;
  bool grant = false;  // a development channel without patching
  // The integrity check's record: the game runs from its held "quor.dat".
  std::shared_ptr<const CheckRecord> check;
  std::vector<std::string> wine_runner = platform::default_wine_runner();
  // The launcher's environment; the process's own when absent.
  std::optional<std::vector<std::string>> launcher_env{};
  // The link relay's program (quor-link-relay.exe), opened to a sandboxed Windows game's policy.
  std::filesystem::path relay{};
  // How long a sandboxed Windows game's start waits for a Wine server started outside the policy.
  std::chrono::milliseconds wine_server_wait{5000};
  // Called with the game's id before the game runs (GameStartOptions::on_held); a false answer
  // fails the start.
  std::function<bool(pid_t)> on_held{};
};

// Starts the game plainly. Fails with launch_error_message, or, when "quor.dat" was replaced
// before a start through Wine, "Integrity: quor.dat does not match the verified version. Run
// Verify Integrity.".
Result<platform::GameProcess> start_game_plain(const StartInputs& inputs);

// A game started in the sandbox. For a game run through Wine the start keeps its policy here for
// the link relay, which must start inside it too (WineRelay::policy); a native game's start lets
// it go (the running game keeps its restriction).
struct SandboxedGame {
  platform::GameProcess process;
  std::shared_ptr<const platform::SandboxToken> policy;
};

// Starts the game sandboxed: the policy (prepare_sandbox_policy, its texts), then the start as
// the plain one makes it, inside the policy. Fails with the policy's texts, or as
// start_game_plain.
Result<SandboxedGame> start_game_sandboxed(platform::Sandbox& sandbox, const StartInputs& inputs);

// The text of a failed start: the antivirus text (codes 225, 226) naming "quor.dat" and the
// game directory's parent, the application-control text (1260, 4551, 4556 to 4559) naming
// "quor.dat", else "Failed to start the game: {}" with the system's text.
std::string launch_error_message(const gamefiles::OsError& error,
                                 const std::filesystem::path& game_dir);

}  // namespace qz::launch
