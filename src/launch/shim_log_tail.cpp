#include "launch/shim_log_tail.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "gamefiles/root_dir.h"
#include "launch/shim_log_lines.h"

namespace qz::launch {

namespace {

constexpr size_t kReadBlock = 8192;

// Waits up to `period` for the game to end; true once it has. Without a pidfd: ended.
bool game_ended(const UniqueFd& game, std::chrono::milliseconds period) {
  if (!game.valid())
    return true;
  pollfd pfd{.fd = game.get(), .events = POLLIN, .revents = 0};
  int ready = ::poll(&pfd, 1, static_cast<int>(period.count()));
  return ready > 0;
}

// One pass: reads the bytes appended to the log since `offset` block by block, advancing it, and
// appends the lines they finish to the ring under the lock, one block at a time. A shorter file
// (truncated or replaced) is read from its start with the unfinished line forgotten. False once
// a newer session replaced the tail's.
bool read_appended(ShimLogTail& tail, ShimLogSplitter& splitter) {
  gamefiles::OsResult<gamefiles::RootDir> root = gamefiles::RootDir::open(tail.game_dir);
  if (!root)
    return true;
  gamefiles::OsResult<UniqueFd> file = root->open_read(kShimLogRel);
  if (!file)
    return true;
  struct stat st {};
  const uint64_t size = ::fstat(file->get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size < tail.offset) {
    tail.offset = 0;
    splitter.reset();
  }
  std::array<char, kReadBlock> block{};
  while (tail.offset < size) {
    const size_t want = std::min<uint64_t>(block.size(), size - tail.offset);
    ssize_t got = ::pread(file->get(), block.data(), want, static_cast<off_t>(tail.offset));
    if (got <= 0)
      break;
    tail.offset += static_cast<uint64_t>(got);
    const bool current = tail.state.log->with([&](ShimLog& log) {
      if (log.session != tail.session)
        return false;
      splitter.feed(std::string_view(block.data(), static_cast<size_t>(got)),
                    [&](std::string_view line) { append_shim_log_line(log, line); });
      return true;
    });
    if (!current)
      return false;
  }
  return true;
}

}  // namespace

void shim_log_tail_thread(ShimLogTail tail) {
  ShimLogSplitter splitter;
  for (;;) {
    const bool ended = game_ended(tail.game, tail.period);
    if (!read_appended(tail, splitter))
      return;
    if (ended)
      break;
  }
  tail.state.log->with([&](ShimLog& log) {
    if (log.session == tail.session)
      log.running = false;
  });
}

}  // namespace qz::launch
