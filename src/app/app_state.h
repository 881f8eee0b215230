// `AppState`, the managed state "state" of every command but the log query (and "game" of
// `maintenance_status`): five cells, each shared and behind its own lock. Copying an `AppState`
// is cloning it: every clone sees the same cells. Take one cell's lock at a time, for one read or
// write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/busy_state.h"
#include "base/locked.h"

namespace qz::launch {
// Owned by the game link: the running game's link key and the sending end of the queue of
// launcher-to-game messages.
struct LinkKey;
struct LinkQueueSender;
}  // namespace qz::launch

namespace qz::app {

struct AppState {
  // The running game's process id, from the game session's start to its end.
  std::shared_ptr<Locked<std::optional<uint32_t>>> running_game_id;
  // The game's main window (an X11 window id) while the game-window watcher sees it.
  std::shared_ptr<Locked<std::optional<uint64_t>>> game_window;
  // The link server's outbound queue while the game is connected; null when absent. The last
  // reference going away closes the queue.
  std::shared_ptr<Locked<std::shared_ptr<launch::LinkQueueSender>>> game_link_queue;
  // The running game's link key; null when absent.
  std::shared_ptr<Locked<std::shared_ptr<launch::LinkKey>>> game_link_key;
  // The busy state; changed only by the busy guard and the end of the update check.
  std::shared_ptr<BusyCell> busy;
};

// The registered value at start-up: busy checking_for_updates, every game cell empty.
inline AppState new_app_state() {
  return AppState{
      .running_game_id = std::make_shared<Locked<std::optional<uint32_t>>>(),
      .game_window = std::make_shared<Locked<std::optional<uint64_t>>>(),
      .game_link_queue = std::make_shared<Locked<std::shared_ptr<launch::LinkQueueSender>>>(),
      .game_link_key = std::make_shared<Locked<std::shared_ptr<launch::LinkKey>>>(),
      .busy = std::make_shared<BusyCell>(BusyState::kCheckingForUpdates),
  };
}

}  // namespace qz::app
