// `launch_game`, the launch itself, once the launch command has gathered what it needs:
//   1. "quor.dat" in the game directory must have metadata (a dangling link has none), else
//      "Game executable not found at {}" with its path;
//   2. the monitor of the window mode (game_config.h) replaces the size and position;
//   3. a session key of 32 random bytes and its `LinkKey` (the key mask applied, counter 0),
//      which goes into `AppState`'s game-link key cell, replacing any earlier one;
//   4. the game's three variables: the sealed configuration text (counter 0), the session key as
//      64 lower-case hex digits, the sealed map path as lossy text (counter 1); a value that does
//      not seal is empty;
//   5. for a development channel without patching, the size of "Settings/quor_shim.log" in the
//      game directory (0 when it cannot be read), where the log viewer starts;
//   6. the integrity check (integrity_check.h) and the start, plain or sandboxed (game_start.h):
//      their texts end the launch;
//   7. the link's socket for the game's process id (its text ends the launch, and the game,
//      which would run without its link, is killed), the session alive token and the game
//      session (game_session.h) on the runtime, which takes the token, the key, the check record
//      and, for a game run through Wine, the relay.
// It answers as soon as the game runs; nothing waits for the session.
//
// Secrets: the token moves into the session; on every failure its bytes are overwritten with
// zeros. The key's hex text is wiped once the game has started. Nothing is logged.
//
// Threads: runs on a runtime worker, under the busy state launching; the key cell is taken once.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/patcher_state.h"
#include "base/result.h"
#include "base/runtime.h"
#include "framework/app_handle.h"
#include "launch/game_config.h"
#include "launch/game_ipc_server.h"
#include "launch/game_session.h"
#include "launch/link_settings.h"
#include "platform/sandbox.h"

namespace qz::launch {

// What the launch takes from the launcher around it: the assembly gives the built-in values
// (built_in_launch_environment), tests their own.
struct LaunchEnvironment {
  Runtime* runtime = nullptr;  // where the game session and the link server run
  LinkSettings link;
  std::filesystem::path link_dir;  // the folder of the link's socket; the runtime folder if empty
  DiscordPresence discord;
  std::filesystem::path relay;  // quor-link-relay.exe
  std::vector<std::string> wine_runner = platform::default_wine_runner();
  // The environment the game starts from; the launcher's own when absent.
  std::optional<std::vector<std::string>> launcher_env;
  GameLinkTimings link_timings{};
  std::chrono::milliseconds wine_server_wait{5000};
  OpenShimLogViewer open_shim_log;
};

// The built-in values: the process's runtime, the build's link and presence settings, the relay
// beside the launcher's executable, the shim log viewer.
LaunchEnvironment built_in_launch_environment();

struct LaunchInputs {
  std::filesystem::path game_dir{};
  std::filesystem::path vault_dir{};
  std::filesystem::path map_path{};  // the virtual file map
  std::string token{};               // the game token; moved into the session, else wiped
  GameConfig config{};               // monitor_x and monitor_y 0: the launch may replace them
  bool sandboxed = false;
  std::shared_ptr<const app::PatchedHashes> verified{};  // null: no verified map
  bool shim_log_flag = false;  // a development channel without patching ...
  bool grant_flag = false;     // ... handed on twice
};

// The launch (see above). `sandbox` is the patcher state's layer (null: a sandboxed start
// fails with the sandbox layer's text).
Result<void> launch_game(const std::shared_ptr<framework::AppHandle>& app,
                         const app::AppState& state,
                         const std::shared_ptr<platform::Sandbox>& sandbox,
                         LaunchInputs& inputs,
                         const LaunchEnvironment& environment);

}  // namespace qz::launch
