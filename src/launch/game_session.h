// `game_session_task`, which accompanies one running game from its start to its end.
//
// Start, in this order: the running-game cell of `AppState` and the session alive token take the
// game's process id; the window "main" is asked to close; the player-state queue is made; the
// link server (game_ipc_server.h) starts on the runtime with the queue's sender and a weak
// reference to the check record; Discord is connected, its handshake made and the first activity
// set (any failure: no presence for this game, never retried); the presence memory starts empty.
// The session holds the application alive (AppHandle::hold) from its start to its end, so
// closing "main" does not end the launcher.
//
// Then it waits for the game's exit (its pidfd) and the player states at once, in a random order
// each time, and turns each state into a Discord activity (presence.h); Discord's replies are
// read and dropped as they come.
//
// End, when the game has exited, in this order: the check record is released and the link server
// stopped (which stops the relay of a game under Wine); the close frame goes to Discord; the
// running-game and game-window cells are emptied and the alive token set to 0; both game-link
// cells are emptied; the crash reporting's session-end step runs (`SessionEndStep`, once per
// ended game); the game is reaped through its pidfd, which is closed; the hold is released.
//
// End at the launcher's shutdown (the runtime cancels the task while the game runs): the session
// winds down without awaiting anything: the link server is stopped (the game loses its link), the
// close frame goes to Discord only if the socket takes it at once, the four cells are emptied and
// the alive token set to 0. No session-end step runs, and the game is neither signalled nor
// reaped: it runs on in its own process group.
//
// Nothing is logged and nothing is reported: the task has no result and nobody waits for it.
//
// Threads: the session is one coroutine task on the runtime. It shares the `AppState` cells with
// the page's commands, the alive token with the game-window watcher, the player-state queue with
// the link server; each cell is taken for one read or write, never across a wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.h"
#include "base/clock.h"
#include "base/locked.h"
#include "base/runtime.h"
#include "base/unique_fd.h"
#include "framework/app_handle.h"
#include "launch/game_ipc_server.h"
#include "launch/presence_settings.h"
#include "platform/discord_ipc.h"
#include "platform/game_process.h"
#include "platform/link_listener.h"

namespace qz::launch {

// The running game as the session watches it.
struct GameProcess {
  uint32_t pid = 0;
  UniqueFd pidfd;  // readable once the game has ended; the game is reaped through it
  platform::StartRoute route = platform::NativeRoute{};
};

// The session's view of a started game: its id, a pidfd of its own, its route. `started` may go
// afterwards (it leaves the game running and unreaped).
GameProcess session_game(const platform::GameProcess& started);

// The session alive token: the game's process id while its session runs, 0 before and after.
using SessionAliveToken = std::shared_ptr<Locked<uint32_t>>;

// The crash reporting's step at the end of every game session, as a managed state that the
// assembly registers; without it the end of a session starts nothing.
struct SessionEndStep {
  std::function<void(const std::shared_ptr<framework::AppHandle>& app)> run;
};

// Where and how the session reaches Discord.
struct DiscordPresence {
  PresenceSettings settings;
  std::filesystem::path dir = platform::discord_ipc_dir();
  platform::DiscordTimings timings{};
  WallClock clock = system_wall_clock();
};

struct GameSessionInputs {
  std::shared_ptr<framework::AppHandle> app;  // AppState, SessionEndStep, the window "main"
  Runtime* runtime = nullptr;                 // where the link server runs
  GameProcess game;
  // For the link server (game_ipc_server.h); the session adds the player-state sender, the check
  // record, the game's process id and, for a game run through Wine, the started file's identity
  // from its route (the relay runs when `wine` is set).
  std::optional<std::string> launch_token;
  std::optional<ShimLogStart> shim_log_start;
  std::shared_ptr<LinkKey> key;
  OpenShimLogViewer open_shim_log;
  std::optional<WineRelay> wine;
  GameLinkTimings link_timings{};
  std::shared_ptr<platform::LinkListener> listener;  // bound for the game (bind_game_link)
  // The launch's check record, held until the session ends.
  std::shared_ptr<const void> check_record;
  SessionAliveToken alive;
  DiscordPresence discord;
};

boost::asio::awaitable<void> game_session_task(GameSessionInputs inputs);

}  // namespace qz::launch
