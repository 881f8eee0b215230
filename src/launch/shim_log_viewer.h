// Opening the shim log viewer: a new viewing session of `LogState`, its tail thread, and the log
// window "log_view" on the page "/log".
//
// Threads: called from the game link server's task; the tail runs on a detached thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/unique_fd.h"
#include "framework/app_handle.h"
#include "framework/window.h"

namespace qz::launch {

inline constexpr char kLogWindowLabel[] = "log_view";

framework::WindowConfig log_window_config();

// Starts a new session (clearing the ring) that follows the shim log of `game_dir` from
// `offset`, while `game` (a pidfd of the game; none: a single pass) has not ended, and focuses
// or creates the log window. Does nothing without `LogState`; window failures are ignored.
void open_shim_log_viewer(framework::AppHandle& app,
                          const std::filesystem::path& game_dir,
                          uint32_t game_pid,
                          uint64_t offset,
                          UniqueFd game);

}  // namespace qz::launch
