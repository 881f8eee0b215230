// The shim log's tail over a 200,000-line log (about 20 MiB, the ring's whole length): one pass
// of the tail thread from offset 0 reads the file through the game directory, splits, checks
// UTF-8, parses and appends every line to a fresh ring. Beside it, `awk '{print $1,$2,$3,$4}'`
// over the same file as a whole process, output discarded: the first four words of every line,
// as the parser takes them. Figures are the best of the rounds, in lines per second.
//
//   shim_log_tail_bench [rounds]   (default 5)
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "launch/log_state.h"
#include "launch/shim_log_tail.h"
#include "peer_timing.h"
#include "testing/command.h"  // shell_quote
#include "testing/temp_dir.h"

using qz::bench::best_seconds;
using qz::bench::peer_seconds;
namespace fs = std::filesystem;

namespace {

constexpr size_t kLines = 200'000;

// Lines like the shim's: time, [pid], level, location, message of varying length.
void write_log(const fs::path& path) {
  static const char* kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < kLines; ++i) {
    out << fmt::format("{:02}:{:02}:{:02}.{:03} [{}] {} net/link_{}.cpp:{} ", (i / 3'600'000) % 24,
                       (i / 60'000) % 60, (i / 1000) % 60, i % 1000, 4242 + i % 3, kLevels[i % 5],
                       i % 17, 100 + i % 900)
        << "frame " << i << " sealed and sent to the launcher" << std::string(i % 40, '.') << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  qz::TempDir dir;
  fs::create_directories(dir.path() / "Settings");
  const fs::path log = dir.path() / qz::launch::kShimLogRel;
  write_log(log);
  const double mib = static_cast<double>(fs::file_size(log)) / (1 << 20);

  size_t kept = 0;
  const double ours = best_seconds(rounds, [&] {
    qz::launch::LogState state;
    state.log->with([](qz::launch::ShimLog& shim) {
      shim.session = 1;
      shim.running = true;
    });
    // No game to follow: a single pass over everything after the offset.
    qz::launch::shim_log_tail_thread(qz::launch::ShimLogTail{
        .game_dir = dir.path(), .offset = 0, .game = qz::UniqueFd(), .state = state, .session = 1});
    kept = state.log->with([](const qz::launch::ShimLog& shim) { return shim.lines.size(); });
  });
  if (kept != kLines)
    fmt::print(stderr, "the tail kept {} of {} lines\n", kept, kLines);
  const double awk = peer_seconds(
      fmt::format("awk '{{print $1,$2,$3,$4}}' {} >/dev/null", qz::test::shell_quote(log.string())),
      rounds);

  fmt::print("shim log of {} lines, {:.1f} MiB, best of {} rounds\n", kLines, mib, rounds);
  fmt::print("  tail pass (read, split, parse, ring)  {:8.3f} s  {:10.0f} lines/s\n", ours,
             kLines / ours);
  fmt::print("  awk '{{print $1,$2,$3,$4}}'             {:8.3f} s  {:10.0f} lines/s\n", awk,
             kLines / awk);
  fmt::print("  ours / awk rate                        {:8.2f}\n", awk / ours);
  return 0;
}
