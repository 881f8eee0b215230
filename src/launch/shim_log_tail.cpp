#include "launch/shim_log_tail.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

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

// The bytes appended to the log since `offset`, advancing it; a shorter file (truncated or
// replaced) is read from its start, and `restarted` tells so.
std::string read_appended(const std::filesystem::path& game_dir,
                          uint64_t& offset,
                          bool& restarted) {
  restarted = false;
  std::string bytes;
  gamefiles::OsResult<gamefiles::RootDir> root = gamefiles::RootDir::open(game_dir);
  if (!root)
    return bytes;
  gamefiles::OsResult<UniqueFd> file = root->open_read(kShimLogRel);
  if (!file)
    return bytes;
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) {
    offset = 0;
    restarted = true;
    return bytes;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < offset) {
    offset = 0;
    restarted = true;
  }
  std::array<char, kReadBlock> block{};
  while (offset < size) {
    const size_t want = std::min<uint64_t>(block.size(), size - offset);
    ssize_t got = ::pread(file->get(), block.data(), want, static_cast<off_t>(offset));
    if (got <= 0)
      break;
    bytes.append(block.data(), static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  return bytes;
}

}  // namespace

void shim_log_tail_thread(ShimLogTail tail) {
  ShimLogSplitter splitter;
  for (;;) {
    const bool ended = game_ended(tail.game, tail.period);
    bool restarted = false;
    std::string bytes = read_appended(tail.game_dir, tail.offset, restarted);
    if (restarted)
      splitter.reset();
    std::vector<std::string> lines = splitter.feed(bytes);
    if (!lines.empty()) {
      const bool current = tail.state.log->with([&](ShimLog& log) {
        if (log.session != tail.session)
          return false;
        append_shim_log_lines(log, lines);
        return true;
      });
      if (!current)
        return;
    }
    if (ended)
      break;
  }
  tail.state.log->with([&](ShimLog& log) {
    if (log.session == tail.session)
      log.running = false;
  });
}

}  // namespace qz::launch
