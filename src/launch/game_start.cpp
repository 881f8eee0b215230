#include "launch/game_start.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/errno_text.h"

namespace qz::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExecutable = "quor.dat";

// The folder the antivirus text names: the game directory's parent, or the game directory
// itself when it has none.
fs::path exclusion_folder(const fs::path& game_dir) {
  fs::path dir = game_dir;
  while (dir.has_relative_path() && !dir.has_filename())
    dir = dir.parent_path();
  const fs::path parent = dir.parent_path();
  return parent.empty() || parent == dir ? dir : parent;
}

}  // namespace

std::string launch_error_message(const gamefiles::OsError& error, const fs::path& game_dir) {
  const gamefiles::ReplaceErrorClass error_class = gamefiles::classify_replace_error(error);
  if (error_class != gamefiles::ReplaceErrorClass::kOrdinary)
    return gamefiles::blocked_file_message(error_class, kExecutable, exclusion_folder(game_dir));
  return fmt::format("Failed to start the game: {}", error.text);
}

Result<platform::GameProcess> start_game_plain(const StartInputs& inputs) {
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
      });
  if (started)
    return std::move(*started);
  if (started.error().replaced)
    return fail(fmt::format(
        "Integrity: {} does not match the verified version. Run Verify Integrity.", kExecutable));
  return fail(launch_error_message(
      gamefiles::OsError{.code = started.error().code, .text = started.error().text},
      inputs.game_dir));
}

}  // namespace qz::launch
