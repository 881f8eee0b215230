// `game_window_watcher`: a thread beside the game session that keeps track of the game's
// top-level window while the game runs and tidies the launcher's windows once it has ended.
//
// A pass every `period`. Before the session has published the game's process id (the alive
// token is 0 in the first pass) it checks again each period, and gives up after `wait_for_game`.
// Then it follows the first window the game owns (platform/game_window.h), published in the
// game-window cell; when that window goes, the cell is emptied, the window "overlay" is closed
// and the next pass looks again. When the token is back at 0 after a pass, or the wait gave up,
// the end actions run: "overlay" and "daziruda_webview" are closed, and "main" is created from
// its configuration entry and focused unless it exists. Every window step that finds nothing to
// act on, or fails, is skipped quietly. It holds the application (framework::AppHold) until the
// end actions are done, so the launcher runs on without a window from the game's end until
// "main" is back.
//
// Threads: its own, detached, not a task of the runtime. It takes the alive token and the cell
// each for one read or write, never across a sleep; its window requests are carried out by the
// application on the main thread. The finder is opened on the watcher's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/locked.h"
#include "framework/app_handle.h"
#include "launch/game_session.h"
#include "platform/game_window.h"

namespace qz::launch {

inline constexpr std::chrono::milliseconds kGameWindowPeriod{500};
inline constexpr std::chrono::milliseconds kWaitForGame{11'000};

struct GameWindowWatch {
  std::shared_ptr<framework::AppHandle> app;
  SessionAliveToken alive;                                       // the game session's
  std::shared_ptr<Locked<std::optional<uint64_t>>> game_window;  // AppState's game-window cell
  std::function<std::unique_ptr<platform::WindowFinder>()> open_finder = [] {
    return platform::open_window_finder();
  };
  MonotonicClock clock = system_monotonic_clock();
  // Waits between passes; tests pass their own, which moves their clock on.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  std::chrono::milliseconds period = kGameWindowPeriod;
  std::chrono::milliseconds wait_for_game = kWaitForGame;
};

// The thread body: returns after the end actions.
void game_window_watcher(GameWindowWatch watch);

// Runs the watcher on a detached thread of its own.
void start_game_window_watcher(GameWindowWatch watch);

}  // namespace qz::launch
