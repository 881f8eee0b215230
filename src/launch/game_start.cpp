/*
 * Starts the game from the record of its integrity check and turns a failed start into text for
 * the player. The plain and the sandboxed start share one inner start, which gets either -1 or the
 * descriptor of a sandbox restriction. The sandboxed one first learns from the held executable
 * whether Wine is needed, then prepares the policy, takes the restriction from it and starts; a
 * step that fails ends the call with its error.
 */
#include "launch/game_start.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "platform/sandboxed_start.h"

// Stands at global scope: inside qz::launch it would declare another variable, not the C
// library's.
extern char** environ;

namespace qz::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExecutable = "quor.dat";

}  // namespace

std::string launch_error_message(const gamefiles::OsError& error, const fs::path& game_dir) {
  const gamefiles::ReplaceErrorClass error_class = gamefiles::classify_replace_error(error);
  if (error_class != gamefiles::ReplaceErrorClass::kOrdinary)
    return gamefiles::blocked_file_message(error_class, kExecutable,
                                           antivirus_exclusion_folder(game_dir));
  return fmt::format("Failed to start the game: {}", error.text);
}

namespace {

// The start by the plain rule, inside `restriction` when it is not -1.
Result<platform::GameProcess> start_game(const StartInputs& inputs, int restriction) {
  // The pointer leads into the record that `inputs.check` keeps alive, so its descriptor stays
  // open during the start. A missing record or executable becomes EBADF before anything is
  // started.
  const ExaminedFile* exe = inputs.check ? inputs.check->game_executable() : nullptr;
  if (!exe)
    return fail(launch_error_message(gamefiles::OsError::from_code(EBADF), inputs.game_dir));
  std::expected<platform::GameProcess, platform::GameStartError> started =
      platform::start_game_process(platform::GameStartOptions{
          .exe_path = inputs.exe_path,
          .exe_fd = exe->handle.get(),
          .game_dir = inputs.game_dir,
          .env_pairs = inputs.env_pairs,
          .wine_runner = inputs.wine_runner,
          .launcher_env = inputs.launcher_env,
          .restriction = restriction,
          .on_held = inputs.on_held,
      });
  if (started)
    return std::move(*started);
  // Asked before the general text, which would hide that the player has to run the check again.
  if (started.error().replaced)
    return fail(fmt::format(
        "Integrity: {} does not match the verified version. Run Verify Integrity.", kExecutable));
  return fail(launch_error_message(
      gamefiles::OsError{.code = started.error().code, .text = started.error().text},
      inputs.game_dir));
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  // The array ends at a null pointer, and environ itself can be null after clearenv().
  for (char** entry = environ; entry && *entry; ++entry)
    out.emplace_back(*entry);
  return out;
}

}  // namespace

Result<platform::GameProcess> start_game_plain(const StartInputs& inputs) {
  return start_game(inputs, -1);
}

Result<SandboxedGame> start_game_sandboxed(platform::Sandbox& sandbox, const StartInputs& inputs) {
  const ExaminedFile* exe = inputs.check ? inputs.check->game_executable() : nullptr;
  if (!exe)
    return fail(launch_error_message(gamefiles::OsError::from_code(EBADF), inputs.game_dir));
  // Read from the held descriptor, so a file renamed over the path since the check can't change
  // the answer.
  const std::expected<bool, int> windows = platform::is_windows_program(exe->handle.get());
  if (!windows)
    return fail(
        launch_error_message(gamefiles::OsError::from_code(windows.error()), inputs.game_dir));
  platform::SandboxPlan plan{.game_dir = inputs.game_dir,
                             .vault_dir = inputs.vault_dir,
                             .map_path = inputs.map_path,
                             .grant = inputs.grant,
                             .wine_server_wait = inputs.wine_server_wait};
  if (*windows) {
    // The prefix has to come from the environment the start itself uses, or the policy would be
    // made for a different one.
    plan.wine = platform::SandboxPlan::Wine{
        .prefix = platform::wine_prefix_in(inputs.launcher_env ? *inputs.launcher_env
                                                               : own_environment()),
        .relay = inputs.relay};
  }
  Result<std::shared_ptr<platform::SandboxToken>> policy =
      platform::prepare_sandbox_policy(sandbox, plan);
  if (!policy)
    return fail(std::move(policy.error()));
  Result<UniqueFd> restriction = (*policy)->restriction();
  if (!restriction)
    return fail(launch_error_message(
        gamefiles::OsError{.code = std::nullopt, .text = restriction.error()}, inputs.game_dir));
  // `restriction` owns its descriptor until this function returns, so the number passed here stays
  // valid throughout the start.
  Result<platform::GameProcess> game = start_game(inputs, restriction->get());
  if (!game)
    return fail(std::move(game.error()));
  SandboxedGame out{.process = std::move(*game), .policy = nullptr};
  if (*windows)
    out.policy = std::move(*policy);
  return out;
}

}  // namespace qz::launch
