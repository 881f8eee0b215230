// `LogState`, the managed state "state" of the log query: the game shim's log shown in the log
// window. It starts empty.
//
// Threads: the shim log is behind one lock, shared by every copy of the state; take it only to
// read, copy or replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/locked.h"
#include "launch/log_lines.h"

namespace qz::launch {

// The shim log shown in the log window: one session per opening of the viewer.
struct ShimLog {
  uint64_t session = 0;
  uint32_t game_pid = 0;
  bool running = false;
  std::string source;  // the log file's path
  LogLines lines;
  uint64_t next_seq = 0;
};

// A shared handle of the shim log, under one lock. Copies share it.
struct LogState {
  std::shared_ptr<Locked<ShimLog>> log = std::make_shared<Locked<ShimLog>>();
};

}  // namespace qz::launch
