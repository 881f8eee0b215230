// The log query's answer of 20,000 lines (its most) from a full ring of 200,000, as the page gets
// it: `log_since` writes the answer's JSON text straight from the ring, the text the framework
// sends. Beside
// it, nlohmann's `dump` of the same 20,000 lines already held as a DOM (an array of objects with
// the same six members), and that DOM built from the lines and then dumped. Figures are the best
// of the rounds, in milliseconds per answer.
//
//   log_since_bench [rounds]   (default 20)
#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launch/log_query.h"
#include "launch/log_state.h"
#include "launch/shim_log_lines.h"
#include "peer_timing.h"

using qz::bench::best_seconds;

namespace {

constexpr size_t kRing = 200'000;

nlohmann::json dom_of(const qz::launch::ShimLog& log, size_t offset, size_t count) {
  nlohmann::json lines = nlohmann::json::array();
  for (size_t i = offset; i < offset + count; ++i) {
    const qz::launch::LogLine line = log.lines[i];
    lines.push_back({{"seq", line.seq},
                     {"time", line.time},
                     {"pid", line.pid},
                     {"level", line.level},
                     {"loc", line.loc},
                     {"msg", line.msg}});
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  static const char* kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::vector<std::string> texts;
  texts.reserve(kRing);
  for (size_t i = 0; i < kRing; ++i) {
    texts.push_back(
        fmt::format("12:{:02}:{:02}.{:03} [4242] {} net/link_{}.cpp:{} frame {} sealed "
                    "and sent \"quoted\" {}",
                    (i / 60'000) % 60, (i / 1000) % 60, i % 1000, kLevels[i % 5], i % 17,
                    100 + i % 900, i, std::string(i % 40, '.')));
  }
  qz::launch::ShimLog log;
  log.session = 1;
  qz::launch::append_shim_log_lines(log, texts);
  const uint64_t cursor = 100'000;
  const size_t count = qz::launch::kLogSinceMaxLines;

  size_t ours_bytes = 0;
  const double ours =
      best_seconds(rounds, [&] { ours_bytes = qz::launch::log_since(log, 1, cursor).text.size(); });
  const nlohmann::json dom = dom_of(log, cursor, count);
  size_t dom_bytes = 0;
  const double dump = best_seconds(rounds, [&] { dom_bytes = dom.dump().size(); });
  const double build_dump =
      best_seconds(rounds, [&] { dom_bytes = dom_of(log, cursor, count).dump().size(); });

  fmt::print("log_since answer of {} lines from a ring of {}, best of {} rounds\n", count, kRing,
             rounds);
  fmt::print("  log_since (JSON text)      {:8.2f} ms  {} bytes\n", ours * 1e3, ours_bytes);
  fmt::print("  nlohmann dump of a DOM      {:8.2f} ms  {} bytes\n", dump * 1e3, dom_bytes);
  fmt::print("  nlohmann DOM built + dump   {:8.2f} ms\n", build_dump * 1e3);
  fmt::print("  ours / dump                 {:8.2f}\n", ours / dump);
  return 0;
}
