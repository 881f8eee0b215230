// The crash report of a large dump from our builder: 150 threads with 256 KiB stacks (half
// text-rich, half random) whose slots point into the modules and a heap's long texts, 300 modules,
// and 256 MiB of memory in a Memory64List (the stacks, 512 KiB of each module with a crash-info
// block in the game's, a heap of texts and pointer blocks), so that the memory requests run past
// the snippet budget. Each stage on its own (the snapshot of the file, the analysis, the JSON
// written into gzip) and build_crash_report whole, with its peak RSS measured in a process of its
// own. Beside it, `gzip -6` of the report's decompressed JSON and LLVM's `obj2yaml-14` reading the
// dump, and the same dump with its memory in a MemoryList (obj2yaml-14 prints a Memory64List's
// descriptors only, a MemoryList's memory whole), as whole processes on a warm page cache. Each
// figure is the best of the rounds, wall time.
//
//   crash_report_bench [rounds]   (default 3)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crash/crash_info.h"
#include "crash/crash_report.h"
#include "crash/dump_snapshot.h"
#include "crash/gzip_stream.h"
#include "crash/minidump_analysis.h"
#include "crash/report_json.h"
#include "crash/report_sections.h"
#include "crash/testing/analyze_dump_threads.h"
#include "crash/testing/dump_builder.h"
#include "crash/testing/report_text.h"
#include "peer_timing.h"
#include "testing/command.h"  // shell_quote
#include "testing/files.h"
#include "testing/memory_spans.h"
#include "testing/temp_dir.h"

using namespace qz::crash;
using namespace qz::crash::testing;
using qz::bench::best_seconds;
using qz::bench::peer_seconds;

namespace {

constexpr uint32_t kThreads = 150;
constexpr uint32_t kModules = 300;
constexpr uint64_t kStackBytes = 256 * 1024;
constexpr uint64_t kStackBase = 0x10000000;
constexpr uint64_t kModuleBase = 0x180000000;
constexpr uint64_t kModuleSpacing = 0x100000;
constexpr uint64_t kModuleHeld = 512 * 1024;
constexpr uint64_t kHeapBase = 0x70000000;
constexpr uint64_t kMemoryBytes = 256ull << 20;
constexpr uint64_t kHeapText = 384;
constexpr uint64_t kHeapLongTexts = 16 << 20;  // their offset in the heap
constexpr uint64_t kHeapLongBytes = 16 << 20;

uint64_t next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// The address of one of the heap's long texts.
uint64_t long_text(uint64_t& x) {
  return kHeapBase + kHeapLongTexts + next(x) % (kHeapLongBytes / kHeapText) * kHeapText;
}

Bytes random_bytes(uint64_t& x, size_t size) {
  Bytes out(size);
  for (size_t i = 0; i + 8 <= size; i += 8)
    put_le(out, i, next(x), 8);
  return out;
}

qz::Scrambled bench_key(uint8_t (&key)[32]) {
  for (size_t i = 0; i < 32; ++i)
    key[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
  return qz::Scrambled::of(std::string(key, key + 32));
}

// `memory_list`: the same memory in a MemoryList, which obj2yaml-14 reads (it reads a
// Memory64List only as the stream's own bytes, not the memory they describe).
Bytes build_dump(const uint8_t (&key)[32], bool memory_list = false) {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  std::vector<ModuleSpec> modules;
  std::vector<MemorySpec> memory;
  for (uint32_t m = 0; m < kModules; ++m) {
    const uint64_t base = kModuleBase + m * kModuleSpacing;
    std::u16string name = m == 0 ? u"C:\\Games\\Quor\\quor.dat" : u"C:\\Games\\Quor\\mods\\m";
    if (m != 0) {
      for (char c : std::to_string(m))
        name += static_cast<char16_t>(c);
      name += u".dll";
    }
    modules.push_back({.base = base, .size = static_cast<uint32_t>(kModuleSpacing), .name = name});
    Bytes held = m % 2 ? random_bytes(x, kModuleHeld) : qz::test::text_rich_span(m, kModuleHeld);
    if (m == 0) {
      Bytes block(kCrashInfoBlockSize, 0);
      std::copy(kCrashInfoMagic.begin(), kCrashInfoMagic.end(), block.begin());
      block[16] = 1;
      for (size_t k = 16; k < block.size(); ++k)
        block[k] ^= key[(k - 16) % 32];
      std::copy(block.begin(), block.end(), held.begin() + 0x4000);
    }
    memory.push_back({base, std::move(held)});
  }
  std::vector<ThreadSpec> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    const uint64_t start = kStackBase + t * 0x100000ull;
    Bytes stack =
        t % 2 ? qz::test::text_rich_span(t + 1000, kStackBytes) : random_bytes(x, kStackBytes);
    for (uint64_t o = 0; o + 8 <= kStackBytes; o += 64) {
      const uint64_t v = next(x);
      const uint64_t target = v % 4 == 0
                                  ? kModuleBase + (v % kModules) * kModuleSpacing + v % kModuleHeld
                                  : kHeapBase + v % (32 << 20);
      put_le(stack, o, target, 8);
    }
    threads.push_back({.id = t + 1,
                       .stack_start = start,
                       .context = amd64_context(kModuleBase + 0x1000 + t, start + 0x1000)});
    memory.push_back({start, std::move(stack)});
  }
  uint64_t used = 0;
  for (const MemorySpec& m : memory)
    used += m.bytes.size();
  // The heap fills the rest: texts, then long texts of kHeapText bytes each that the stacks
  // point to, then blocks of pointers to them.
  const uint64_t heap_bytes = kMemoryBytes - used;
  Bytes heap = qz::test::text_rich_span(7, heap_bytes);
  for (uint64_t o = kHeapLongTexts; o < kHeapLongTexts + kHeapLongBytes; o += kHeapText) {
    const std::string head = fmt::format("text {} of the heap ", o / kHeapText);
    for (uint64_t k = 0; k + 1 < kHeapText; ++k)
      heap[o + k] =
          k < head.size() ? head[k] : static_cast<uint8_t>('a' + (o / kHeapText + k) % 26);
    heap[o + kHeapText - 1] = 0;
  }
  for (uint64_t o = heap_bytes / 2; o + 64 <= heap_bytes; o += 4096) {
    for (uint64_t q = 0; q < 64; q += 8)
      put_le(heap, o + q, long_text(x), 8);
  }
  memory.push_back({kHeapBase, std::move(heap)});
  DumpBuilder b;
  add_system_info(b,
                  {.processor_architecture = 9,
                   .number_of_processors = 8,
                   .major_version = 10,
                   .build_number = 19045,
                   .platform_id = 2},
                  std::u16string(u""));  // obj2yaml-14 prints nothing without a CSD string
  add_misc_info(b, {.size_of_info = 24, .flags1 = 1, .process_id = 4242});
  add_module_list(b, modules);
  add_thread_list(b, threads);
  add_exception(b, {.thread_id = 1, .code = 0xC0000005, .address = kModuleBase + 0x1000},
                amd64_context(kModuleBase + 0x1000, kStackBase + 0x1000));
  if (memory_list)
    add_memory_list(b, memory);
  else
    add_memory64_list(b, memory);
  return b.build();
}

AnalysisSettings settings_with(const qz::Scrambled& key) {
  AnalysisSettings s;
  s.identity = {"alice", "desk-01"};
  s.crash_info_key = key;
  return s;
}

long peak_rss_kib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak RSS of build_crash_report alone: this program run again with "--one <dump>", which
// builds the report once and prints its peak.
long report_peak_kib(const std::string& dump) {
  std::string self(4096, '\0');
  self.resize(static_cast<size_t>(
      std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
  const std::string out = qz::test::output_of(
      fmt::format("{} --one {}", qz::test::shell_quote(self), qz::test::shell_quote(dump)));
  return std::atol(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  uint8_t key_bytes[32];
  const qz::Scrambled key = bench_key(key_bytes);
  if (argc == 3 && std::string(argv[1]) == "--one") {
    auto report = build_crash_report(argv[2], "1.2.0", settings_with(key));
    if (!report)
      return 1;
    fmt::print("{}\n", peak_rss_kib());
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  qz::TempDir dir;
  const std::string dump_path = (dir / "game.dmp").string();
  uint64_t dump_size = 0;
  {
    const Bytes dump = build_dump(key_bytes);
    dump_size = dump.size();
    qz::test::write_file(dump_path, dump);
  }
  const std::string listed_path = (dir / "game-memory-list.dmp").string();
  qz::test::write_file(listed_path, build_dump(key_bytes, true));
  const AnalysisSettings settings = settings_with(key);

  // The stages, as build_crash_report runs them.
  const double snapshot_s = best_seconds(rounds, [&] { (void)open_dump_snapshot(dump_path); });
  const DumpSnapshot snapshot = open_dump_snapshot(dump_path).value();
  CrashAnalysis kept;
  const double analysis_s = best_seconds(rounds, [&] {
    kept = analyze_minidump({.dump = snapshot.bytes(),
                             .file_name = "game.dmp",
                             .written_at = 0,
                             .launcher_version = "1.2.0"},
                            settings)
               .value();
  });
  // Of the analysis, the thread analysis alone (with its own reading of the streams).
  const RedactionPair pairs[] = {make_redaction_pair("alice", "<user>"),
                                 make_redaction_pair("desk-01", "<host>")};
  const double threads_s = best_seconds(rounds, [&] {
    (void)analyze_dump_threads(open_minidump(snapshot.bytes()).value(), false, pairs);
  });
  std::vector<uint8_t> gzip_bytes;
  const double write_s = best_seconds(rounds, [&] {
    GzipStream gzip;
    ReportJson json(gzip);
    write_report(json, kept);
    gzip_bytes = gzip.finish().value();
  });
  const double whole_s = best_seconds(rounds, [&] {
    if (!build_crash_report(dump_path, "1.2.0", settings))
      fmt::print(stderr, "build_crash_report failed\n");
  });
  const long peak = report_peak_kib(dump_path);

  const std::string json_path = (dir / "report.json").string();
  const std::string text = report_text(gzip_bytes).value();
  qz::test::write_file(json_path, text);
  const double gzip_s = peer_seconds(
      fmt::format("gzip -6 -c {} > /dev/null", qz::test::shell_quote(json_path)), rounds);
  const double obj2yaml_s = peer_seconds(
      fmt::format("obj2yaml-14 {} > /dev/null", qz::test::shell_quote(dump_path)), rounds);
  const double obj2yaml_listed_s = peer_seconds(
      fmt::format("obj2yaml-14 {} > /dev/null", qz::test::shell_quote(listed_path)), rounds);

  size_t texts = 0;
  for (const AnalyzedThread& t : kept.threads)
    texts += t.strings.size();
  size_t snippet_bytes = 0;
  for (const MemorySnippet& s : kept.memory.snippets)
    snippet_bytes += s.data.size();
  fmt::print(
      "dump {:.1f} MiB: {} threads, {} modules; report {:.1f} MiB of JSON, {:.1f} MiB gzip; "
      "{} texts, {} breadcrumbs, {:.1f} MiB of snippets, memory_truncated {}; best of {} rounds\n",
      dump_size / 1048576.0, kept.threads.size(), kept.modules.size(), text.size() / 1048576.0,
      gzip_bytes.size() / 1048576.0, texts, kept.breadcrumbs.size(), snippet_bytes / 1048576.0,
      kept.memory.truncated, rounds);
  fmt::print("{:<34} {:>10}\n", "stage", "ms");
  fmt::print("{:<34} {:>10.1f}\n", "snapshot (copy and map)", snapshot_s * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "analysis", analysis_s * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "  of which the thread analysis", threads_s * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "JSON into gzip", write_s * 1e3);
  fmt::print("{:<34} {:>10.1f}   (peak RSS {:.1f} MiB)\n", "build_crash_report whole",
             whole_s * 1e3, peak / 1024.0);
  fmt::print("{:<34} {:>10.1f}   (ours / gzip -6: {:.2f})\n", "gzip -6 of the JSON", gzip_s * 1e3,
             whole_s / gzip_s);
  fmt::print("{:<34} {:>10.1f}   (ours / obj2yaml-14: {:.2f})\n", "obj2yaml-14 of the dump",
             obj2yaml_s * 1e3, whole_s / obj2yaml_s);
  fmt::print("{:<34} {:>10.1f}   (ours / obj2yaml-14: {:.2f})\n",
             "obj2yaml-14, memory as MemoryList", obj2yaml_listed_s * 1e3,
             whole_s / obj2yaml_listed_s);
  return 0;
}
