// The inline text scan of a thread's stack as the crash analysis runs it (the span scanner,
// then a walk that skips each found text and decodes the texts it keeps) over 150 stacks of
// 128 KiB: 50 random, 50 rich in texts, 50 made to be hard (a 0xCC fill, printable bytes
// without NUL, a UTF-16 CJK run, repeated byte-order marks, Hangul next to letters). Beside it,
// GNU strings over the same bytes in its two passes for 16-bit little-endian and 8-bit texts
// (`strings -a -n 4 -e l` plus `strings -a -n 4 -e S`), as whole processes on a warm page cache.
// Each figure is the best of the rounds, wall time.
//
//   memory_strings_bench [rounds]   (default 5)
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crash/span_scanner.h"
#include "peer_timing.h"
#include "testing/command.h"  // shell_quote
#include "testing/files.h"
#include "testing/memory_spans.h"
#include "testing/temp_dir.h"

using qz::bench::best_seconds;
using qz::bench::peer_seconds;

namespace {

constexpr size_t kStackBytes = 128 * 1024;
constexpr size_t kStacksPerKind = 50;

// The inline scan of one span: returns the texts kept, so the work cannot be skipped.
size_t scan(std::span<const uint8_t> span) {
  const qz::crash::SpanScanner scanner(span);
  size_t kept = 0;
  for (size_t o = 0; o < span.size();) {
    const size_t consumed = scanner.consumed_at(o);
    if (consumed == 0) {
      ++o;
      continue;
    }
    kept += scanner.candidate_at(o)->text.size() > 0;
    o += consumed;
  }
  return kept;
}

struct Figures {
  double ours = 0;
  double peer = 0;
  size_t texts = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  qz::TempDir dir;
  const char* kinds[] = {"random", "text-rich", "hard"};
  std::vector<std::vector<uint8_t>> stacks[3];
  for (uint32_t i = 0; i < kStacksPerKind; ++i) {
    std::vector<uint8_t> random(kStackBytes);
    uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
    for (uint8_t& b : random) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<uint8_t>(x);
    }
    stacks[0].push_back(std::move(random));
    stacks[1].push_back(qz::test::text_rich_span(i + 1, kStackBytes));
    stacks[2].push_back(qz::test::hard_span(i, i + 1, kStackBytes).bytes);
  }
  Figures figures[3];
  for (int k = 0; k < 3; ++k) {
    std::string all;
    for (const auto& s : stacks[k])
      all.append(s.begin(), s.end());
    const std::string path = (dir / kinds[k]).string();
    qz::test::write_file(path, all);
    const std::string peer =
        fmt::format("strings -a -n 4 -e l {0} > /dev/null && strings -a -n 4 -e S {0} > /dev/null",
                    qz::test::shell_quote(path));
    figures[k].ours = best_seconds(rounds, [&] {
      figures[k].texts = 0;
      for (const auto& s : stacks[k])
        figures[k].texts += scan(s);
    });
    figures[k].peer = peer_seconds(peer, rounds);
  }
  fmt::print("{} stacks of {} KiB per kind, best of {} rounds\n", kStacksPerKind,
             kStackBytes / 1024, rounds);
  fmt::print("{:<10} {:>12} {:>18} {:>8} {:>10}\n", "stacks", "scanner ms", "strings l+S ms",
             "ratio", "texts");
  for (int k = 0; k < 3; ++k) {
    fmt::print("{:<10} {:>12.1f} {:>18.1f} {:>8.2f} {:>10}\n", kinds[k], figures[k].ours * 1e3,
               figures[k].peer * 1e3, figures[k].ours / figures[k].peer, figures[k].texts);
  }
  fmt::print("hard stacks / random stacks: {:.2f}\n", figures[2].ours / figures[0].ours);
  return 0;
}
