// `game_ipc_server`, the launcher's end of the game link for one running game: it serves the
// link's socket (platform/link_listener.h) and lets in only the game (or, under Wine, the link
// relay that connects on its behalf); for as long as the game stays connected it sends the launch
// token once, a tick at once and then every tick period, the frames the page queues for the game
// (the outbound queue, whose sender it publishes in `AppState`'s game-link sender cell), and acts
// on what the game sends: `PlayerState` into the game session's queue, `ForgetVerification`
// (remove_hash_entry) and `OpenShimLog` (once, through the viewer call-out). When the connection
// ends it empties the sender cell and accepts the next one. It stops for good, from the accept
// phase, once the launch's check record has no strong holder left; a connection open at that
// moment is served until it ends.
//
// The socket is bound before the task starts (bind_game_link), so a start that cannot have its
// name fails with the listener's text rather than a server that never serves. The game session
// reaps the game's process only after the server has stopped (its task finished): until then the
// game's process id cannot be reused by another process that would pass the peer check.
//
// Frames, sealing and messages are those of link_frame.h, link_key.h and link_message.h. Frames
// that do not open or decode are dropped silently and the connection stays; a broken framing (a
// length above 8 MiB, a stream ending inside a frame) ends the connection. Nothing is logged.
//
// Threads: the server is one coroutine on the runtime and does one thing at a time: while it waits
// for room in the player-state queue, or for a frame to be written, it serves nothing else. Other
// tasks reach it only through the outbound queue. The sender cell is taken for one read or write,
// never across a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/bounded_queue.h"
#include "base/result.h"
#include "base/scrambled.h"
#include "base/unique_fd.h"
#include "framework/app_handle.h"
#include "launch/link_key.h"
#include "launch/link_message.h"
#include "launch/link_settings.h"
#include "platform/link_listener.h"
#include "platform/sandbox.h"

namespace qz::launch {

// The sending end of the outbound queue, as `AppState`'s game-link sender cell holds it: sealed
// frame bodies for the game. The queue closes when the last reference to it goes.
struct LinkQueueSender {
  QueueSender<std::vector<uint8_t>> sender;
};
inline constexpr size_t kOutboundQueueCapacity = 32;
// The game session's queue of player states.
inline constexpr size_t kPlayerStateQueueCapacity = 10;

// Where the game's shim log began when the game started: used once, by the first `OpenShimLog`.
struct ShimLogStart {
  std::filesystem::path game_dir;
  uint64_t offset = 0;
};

// Opens the shim log viewer (application, game directory, the game's process id, start offset,
// a pidfd of the game of the viewer's own, on which it sees the game's end).
using OpenShimLogViewer = std::function<void(const std::shared_ptr<framework::AppHandle>& app,
                                             const std::filesystem::path& game_dir,
                                             uint32_t game_pid,
                                             uint64_t offset,
                                             UniqueFd game)>;

struct GameLinkTimings {
  std::chrono::milliseconds tick{5000};      // between ticks
  std::chrono::milliseconds liveness{2000};  // between checks of the check record while accepting
  std::chrono::milliseconds relay_restart{1000};  // from a relay's end to its next start
};

// For a Windows game run through Wine: the link relay (relay/quor_link_relay.cpp), which serves
// the game's named pipe in its prefix and connects to this server on the game's behalf. The server
// starts it once its socket is bound, lets it in beside the game, restarts it when it ends while
// the server runs, and stops it when the server stops: the life line (its standard input) hangs
// up, it is given LifeLineChild::kGrace to end, then it is killed.
struct WineRelay {
  std::vector<std::string> runner;       // runs a Windows program in the game's prefix: {"wine"}
  std::vector<std::string> environment;  // the relay's whole environment (wine_relay_environment)
  std::filesystem::path program;         // quor-link-relay.exe
  uint64_t device = 0;                   // the started game file's
  uint64_t inode = 0;
  // The sandboxed game's policy, which the relay then starts inside too (SandboxedGame::policy),
  // so that the Wine server it may start confines the game as well; none for a plain start.
  std::shared_ptr<const platform::SandboxToken> policy{};
};

// The launcher's environment without the game's three variables (`settings`' names), so the relay
// never sees the session key or a sealed value.
std::vector<std::string> wine_relay_environment(const LinkSettings& settings);

struct GameLinkInputs {
  std::shared_ptr<framework::AppHandle> app;  // reaches AppState and PatcherState
  std::optional<std::string> launch_token;    // sent once, then wiped
  std::optional<ShimLogStart> shim_log_start;
  std::shared_ptr<LinkKey> key;
  QueueSender<PlayerState> player_states;  // to the game session
  // The launch's check record; the server stops once nothing holds it strongly.
  std::weak_ptr<const void> check_record;
  uint32_t game_pid = 0;
  OpenShimLogViewer open_shim_log;  // nothing to call: OpenShimLog does nothing
  // A pidfd of the game; the viewer gets a duplicate of it. None: the viewer reads the log once.
  std::shared_ptr<const UniqueFd> game = nullptr;
  std::optional<WineRelay> wine;  // a game run through Wine
  GameLinkTimings timings{};
};

// The link socket of `game_pid`: the pipe-name prefix and the id in decimal, in `dir` (the user's
// runtime folder when empty). Fails with the runtime folder's or the listener's text.
Result<platform::LinkListener> bind_game_link(const std::filesystem::path& dir,
                                              const Scrambled& pipe_prefix,
                                              uint32_t game_pid);

// The server task (see above), serving `listener` until the check record is gone. It returns
// nothing and never fails; the runtime's cancellation (its shutdown) ends it too, the sender cell
// emptied.
boost::asio::awaitable<void> game_ipc_server(GameLinkInputs inputs,
                                             platform::LinkListener listener);

// The handler of `ForgetVerification`: removes the verification record whose key is exactly
// `text` when `text` is 40 ASCII hex digits (either case) and `PatcherState` is registered. A store
// error is ignored.
void remove_hash_entry(framework::AppHandle& app, std::string_view text);

}  // namespace qz::launch
