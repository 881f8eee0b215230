// The shim log's tail: follows "Settings/quor_shim.log" of a game directory while the game runs,
// reading only the bytes appended since the last pass, and appends the finished lines to the
// shared ring of one viewing session.
//
// The log is opened through the game directory's RootDir: only a regular file is read, never a
// link, and a FIFO or device fails at once instead of blocking the tail.
//
// Threads: `shim_log_tail_thread` runs on a thread of its own; it takes the `LogState` lock only
// to append the lines one block of read bytes finishes and, at the end, to clear running.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "base/unique_fd.h"
#include "launch/log_state.h"

namespace qz::launch {

inline constexpr char kShimLogRel[] = "Settings/quor_shim.log";
inline constexpr std::chrono::milliseconds kShimLogTailPeriod{250};

struct ShimLogTail {
  std::filesystem::path game_dir;
  uint64_t offset = 0;  // where reading starts: the log's size when the game started
  UniqueFd game;        // a pidfd of the game, readable once it has ended; none: a single pass
  LogState state;
  uint64_t session = 0;  // the viewing session this tail feeds
  std::chrono::milliseconds period = kShimLogTailPeriod;
};

// The thread body: a pass every `period` until the game has ended (one last pass follows the
// end) or a newer session replaced this one. Clears running when its session is still current.
void shim_log_tail_thread(ShimLogTail tail);

}  // namespace qz::launch
