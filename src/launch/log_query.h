// The log page's query `log_since`: the lines of the shim log ring after the caller's cursor,
// at most 20,000 at a time. Answered at once, on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/command_table.h"
#include "framework/answer_json.h"
#include "launch/log_state.h"

namespace qz::launch {

inline constexpr size_t kLogSinceMaxLines = 20'000;

// The answer {"session", "game_pid", "running", "source", "next", "gap", "lines"} for a caller
// that has seen `session` up to `cursor`, written as JSON text straight from the ring (each line
// {"seq", "time", "pid", "level", "loc", "msg"}).
framework::JsonText log_since(const ShimLog& log, uint64_t session, uint64_t cursor);

void register_log_commands(app::CommandTable& table);

}  // namespace qz::launch
