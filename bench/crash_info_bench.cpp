// The crash-info scan over 256 MiB of dump memory (64 ranges of 4 MiB, random bytes and
// text-rich stacks, 32 blocks planted, searched as host stacks), and the redaction of 16 MiB of
// memory snippets (256 requests of 64 KiB over text-rich memory with the user's and host's names,
// user paths and tokens strewn in). Beside each, `grep -c -a -F` over a file of the same bytes:
// of the magic for the scan, of the magic and the names' narrow forms for the snippets, as whole
// processes on a warm page cache. Each figure is the best of the rounds, wall time.
//
//   crash_info_bench [rounds]   (default 5)
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/euc_kr.h"
#include "crash/crash_info.h"
#include "crash/crash_info_scan.h"
#include "crash/memory_snippets.h"
#include "peer_timing.h"
#include "testing/command.h"  // shell_quote
#include "testing/files.h"
#include "testing/memory_spans.h"
#include "testing/temp_dir.h"

using qz::bench::best_seconds;
using qz::bench::peer_seconds;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kRangeSize = 4 << 20;
constexpr size_t kRanges = 64;
constexpr uint64_t kBase = 0x10000000;

Bytes random_bytes(uint64_t seed, size_t size) {
  Bytes out(size);
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

void put(Bytes& bytes, size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  qz::TempDir dir;
  uint8_t key[32];
  for (size_t i = 0; i < 32; ++i)
    key[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
  const qz::Scrambled scrambled = qz::Scrambled::of(std::string(key, key + 32));

  // 256 MiB: even ranges random, odd ones text-rich, each with a scrambled block.
  std::vector<Bytes> buffers;
  std::vector<qz::crash::MemoryRange> ranges;
  qz::crash::CrashInfoRegions regions;
  for (size_t i = 0; i < kRanges; ++i) {
    Bytes bytes = i % 2 ? qz::test::text_rich_span(static_cast<uint32_t>(i), kRangeSize)
                        : random_bytes(i, kRangeSize);
    if (i % 2 == 0) {
      Bytes block(qz::crash::kCrashInfoBlockSize, 0);
      put(block, 0, qz::crash::kCrashInfoMagic);
      block[16] = 1;
      for (size_t k = 16; k < block.size(); ++k)
        block[k] ^= key[(k - 16) % 32];
      std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * 4096));
    }
    buffers.push_back(std::move(bytes));
  }
  std::string all;
  for (size_t i = 0; i < kRanges; ++i) {
    const uint64_t start = kBase + i * 2 * kRangeSize;  // gaps between the ranges
    ranges.push_back({start, buffers[i]});
    regions.stacks.push_back(
        {start, start + kRangeSize, fmt::format("host stack of thread {}", i)});
    all.append(buffers[i].begin(), buffers[i].end());
  }
  const std::string dump_file = (dir / "memory.bin").string();
  qz::test::write_file(dump_file, all);
  const std::optional<qz::crash::DumpMemory> memory{qz::crash::DumpMemory(ranges)};
  const qz::crash::RedactionPair pairs[] = {qz::crash::make_redaction_pair("Alice", "<user>"),
                                            qz::crash::make_redaction_pair("DESK-01", "<host>")};

  size_t found = 0;
  const double scan = best_seconds(rounds, [&] {
    found = qz::crash::scan_crash_info_blocks(regions, memory, pairs, scrambled).size();
  });
  const double scan_peer = peer_seconds(fmt::format("grep -c -a -F QUOR_CRASH_INFO1 {} > /dev/null",
                                                    qz::test::shell_quote(dump_file)),
                                        rounds);

  // 16 MiB of snippets from the text-rich ranges, with names, paths and tokens strewn in.
  for (size_t i = 1; i < kRanges; i += 2) {
    Bytes& bytes = buffers[i];
    for (size_t at = 1000; at + 64 < 1024 * 1024; at += 3001) {
      switch (at % 4) {
        case 0:
          put(bytes, at, "user ALICE on desk-01");
          break;
        case 1:
          put(bytes, at, "C:\\Users\\alice\\AppData\\x");
          break;
        case 2:
          put(bytes, at, "Bearer eyJhbGciOiJIUzI1NiJ9.e30.x ");
          break;
        default:
          put(bytes, at, "/users/bob/.cache");
          break;
      }
    }
  }
  std::vector<qz::crash::MemoryRequest> requests;
  std::string snippet_bytes;
  for (size_t i = 1; i < kRanges; i += 2) {
    for (size_t k = 0; k < 16; ++k) {
      const uint64_t start = ranges[i].start + k * 65536;
      requests.push_back({start, 65536, 2, fmt::format("stack:{}", i)});
      snippet_bytes.append(buffers[i].begin() + static_cast<std::ptrdiff_t>(k * 65536),
                           buffers[i].begin() + static_cast<std::ptrdiff_t>((k + 1) * 65536));
    }
  }
  const std::string snippet_file = (dir / "snippets.bin").string();
  qz::test::write_file(snippet_file, snippet_bytes);
  const uint64_t blocks[] = {ranges[0].start};
  size_t kept = 0;
  const double redact = best_seconds(rounds, [&] {
    const qz::crash::MemorySnippets served =
        qz::crash::build_memory_snippets(requests, std::nullopt, memory, pairs, blocks);
    kept = 0;
    for (const qz::crash::MemorySnippet& s : served.snippets)
      kept += s.data.size();
  });
  std::string patterns = "-e QUOR_CRASH_INFO1";
  for (const qz::crash::RedactionPair& pair : pairs)
    patterns += " -e " + qz::test::shell_quote(qz::euc_kr::encode_html(pair.needle));
  const double redact_peer = peer_seconds(
      fmt::format("grep -c -a -F {} {} > /dev/null", patterns, qz::test::shell_quote(snippet_file)),
      rounds);

  fmt::print("best of {} rounds\n", rounds);
  fmt::print("{:<34} {:>10} {:>16} {:>8}\n", "work", "ours ms", "grep -c -a -F ms", "ratio");
  fmt::print("{:<34} {:>10.1f} {:>16.1f} {:>8.2f}   ({} blocks found)\n",
             "crash-info scan, 256 MiB", scan * 1e3, scan_peer * 1e3, scan / scan_peer, found);
  fmt::print("{:<34} {:>10.1f} {:>16.1f} {:>8.2f}   ({} MiB kept)\n",
             "snippets and redaction, 16 MiB", redact * 1e3, redact_peer * 1e3,
             redact / redact_peer, kept >> 20);
  return 0;
}
