// The thread analysis of a 150-thread dump: reading the dump, then every thread's contexts, stack
// texts (inline, pointed to, and for the crashed thread indirect), call sites and memory requests.
// Each thread's stack is a 256 KiB range of text-rich bytes with slots that point into a 4 MiB
// heap of texts and pointer blocks and into the game's module. Beside it, GNU strings over the
// same dump file in its two passes for 16-bit little-endian and 8-bit texts
// (`strings -a -n 4 -e l` plus `strings -a -n 4 -e S`), as whole processes on a warm page cache.
// Each figure is the best of the rounds, wall time.
//
//   thread_analysis_bench [rounds]   (default 5)
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crash/minidump.h"
#include "crash/testing/analyze_dump_threads.h"
#include "crash/testing/dump_builder.h"
#include "peer_timing.h"
#include "testing/command.h"  // shell_quote
#include "testing/files.h"
#include "testing/memory_spans.h"
#include "testing/temp_dir.h"

using qz::bench::best_seconds;
using qz::bench::peer_seconds;
using namespace qz::crash;
using namespace qz::crash::testing;

namespace {

constexpr uint32_t kThreads = 150;
constexpr uint64_t kStackBytes = 256 * 1024;
constexpr uint64_t kStackBase = 0x10000000;
constexpr uint64_t kHeapBase = 0x70000000;
constexpr uint64_t kHeapBytes = 4 * 1024 * 1024;

uint64_t next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

Bytes build_dump() {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  // The heap: texts, then blocks of pointers to texts.
  Bytes heap = qz::test::text_rich_span(7, kHeapBytes);
  for (uint64_t o = kHeapBytes / 2; o + 64 <= kHeapBytes; o += 256) {
    for (uint64_t q = 0; q < 64; q += 8)
      put_le(heap, o + q, kHeapBase + next(x) % (kHeapBytes / 2), 8);
  }
  std::vector<ThreadSpec> threads;
  std::vector<MemorySpec> memory = {{kHeapBase, heap}};
  for (uint32_t t = 0; t < kThreads; ++t) {
    const uint64_t start = kStackBase + t * 0x100000ull;
    Bytes stack = qz::test::text_rich_span(t + 1, kStackBytes);
    // One slot in eight points into the heap or the module.
    for (uint64_t o = 0; o + 8 <= kStackBytes; o += 64) {
      const uint64_t v = next(x);
      put_le(stack, o, v % 4 == 0 ? 0x400000 + v % 0x100000 : kHeapBase + v % kHeapBytes, 8);
    }
    threads.push_back({.id = t + 1, .context = amd64_context(0x401000 + t, start + 0x1000)});
    memory.push_back({start, std::move(stack)});
  }
  DumpBuilder b;
  add_module_list(b, {{.base = 0x400000, .size = 0x100000, .name = u"C:\\Games\\quor.dat"}});
  add_thread_list(b, threads);
  add_exception(b, {.thread_id = 1, .code = 0xC0000005},
                amd64_context(0x401000, kStackBase + 0x1000));
  add_memory64_list(b, memory);
  return b.build();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  qz::TempDir dir;
  const Bytes bytes = build_dump();
  const std::string path = (dir / "threads.dmp").string();
  qz::test::write_file(path, bytes);
  const std::string peer =
      fmt::format("strings -a -n 4 -e l {0} > /dev/null && strings -a -n 4 -e S {0} > /dev/null",
                  qz::test::shell_quote(path));
  const RedactionPair pairs[] = {make_redaction_pair("alice", "<user>")};
  if (auto dump = open_minidump(bytes); !dump) {
    fmt::print(stderr, "failed: {}\n", dump.error());
    return 1;
  }
  size_t texts = 0;
  size_t requests = 0;
  const double ours = best_seconds(rounds, [&] {
    const ThreadAnalysis a = analyze_dump_threads(*open_minidump(bytes), false, pairs);
    texts = 0;
    for (const AnalyzedThread& t : a.threads)
      texts += t.strings.size();
    requests = a.requests.size();
  });
  const double theirs = peer_seconds(peer, rounds);
  fmt::print("{} threads, stacks of {} KiB, a {} MiB heap ({:.1f} MiB dump), best of {} rounds\n",
             kThreads, kStackBytes / 1024, kHeapBytes >> 20, bytes.size() / 1048576.0, rounds);
  fmt::print("{:>18} {:>18} {:>8} {:>8} {:>10}\n", "thread analysis ms", "strings l+S ms", "ratio",
             "texts", "requests");
  fmt::print("{:>18.1f} {:>18.1f} {:>8.2f} {:>8} {:>10}\n", ours * 1e3, theirs * 1e3, ours / theirs,
             texts, requests);
  return 0;
}
