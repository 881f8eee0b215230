#include "crash/crash_info_scan.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/secret.h"
#include "base/unicode.h"
#include "crash/module_ranges.h"

namespace qz::crash {
namespace {

uint64_t saturating_end(uint64_t start, uint64_t size) {
  return size > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                             : start + size;
}

bool is_system_path(const std::string& redacted_path) {
  const std::string lower = unicode::to_lower(redacted_path);
  return lower.find("\\windows\\") != std::string::npos ||
         lower.find("\\program files") != std::string::npos;
}

class Scan {
 public:
  Scan(std::span<const RedactionPair> pairs, std::span<const uint8_t, 32> key)
      : pairs_(pairs), key_(key) {}

  // Searches the bytes of one span, which starts at `start`.
  void search(uint64_t start, std::span<const uint8_t> span, const std::string& region) {
    const size_t n = span.size();
    const uint8_t* base = span.data();
    for (size_t at = 0; at + kCrashInfoMagic.size() <= n;) {
      const void* hit = memmem(base + at, n - at, kCrashInfoMagic.data(), kCrashInfoMagic.size());
      if (hit == nullptr)
        return;
      const size_t offset = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
      at = offset + kCrashInfoMagic.size();
      const uint64_t address = start + offset;
      if (!seen_.insert(address).second || n - offset < kCrashInfoBlockSize)
        continue;
      std::optional<CrashInfo> info =
          read_crash_info_block(span.subspan(offset).first<kCrashInfoBlockSize>(), key_);
      if (!info)
        continue;
      info->last_debug_string = redact_text(info->last_debug_string, pairs_);
      info->last_assert = redact_text(info->last_assert, pairs_);
      found_.push_back({address, std::move(*info), region});
    }
  }

  std::vector<Breadcrumb> take() { return std::move(found_); }

 private:
  std::span<const RedactionPair> pairs_;
  std::span<const uint8_t, 32> key_;
  std::unordered_set<uint64_t> seen_;
  std::vector<Breadcrumb> found_;
};

// The bytes of `range` from `from` up to `to` (both inside it or at its end).
std::span<const uint8_t> bytes_between(const MemoryRange& range, uint64_t from, uint64_t to) {
  return range.bytes.subspan(static_cast<size_t>(from - range.start),
                             static_cast<size_t>(to - from));
}

}  // namespace

CrashInfoRegions crash_info_regions(std::span<const ScanRegion> thread_stacks,
                                    std::span<const ThreadEntry> threads,
                                    std::span<const ModuleEntry> modules,
                                    std::span<const RedactionPair> pairs) {
  CrashInfoRegions regions;
  regions.stacks.assign(thread_stacks.begin(), thread_stacks.end());
  for (const ThreadEntry& thread : threads) {
    regions.stacks.push_back({thread.stack_start,
                              saturating_end(thread.stack_start, thread.stack_location.size),
                              fmt::format("host stack of thread {}", thread.id)});
  }
  for (const ModuleEntry& module : modules) {
    const std::string full_name = module.name.value_or("");
    if (is_system_path(redact_text(full_name, pairs)))
      continue;
    regions.modules.push_back(
        {module.base,
         saturating_end(module.base, std::min<uint64_t>(module.size, kModuleScanLimit)),
         module_file_name(full_name)});
  }
  return regions;
}

std::vector<Breadcrumb> scan_crash_info_blocks(const CrashInfoRegions& regions,
                                               const std::optional<DumpMemory>& memory,
                                               std::span<const RedactionPair> pairs,
                                               const Scrambled& key) {
  const std::optional<SecretKey<32>> plain_key = key.reveal_key<32>();
  if (!memory || !plain_key)
    return {};
  Scan scan(pairs, plain_key->bytes());
  for (const ScanRegion& region : regions.stacks) {
    const MemoryRange* range = memory->find(region.start);
    if (range == nullptr || region.end <= region.start)
      continue;
    scan.search(region.start,
                bytes_between(*range, region.start, std::min(range->end(), region.end)),
                region.name);
  }
  for (const ScanRegion& region : regions.modules) {
    for (uint64_t p = region.start; p < region.end;) {
      const MemoryRange* range = memory->find(p);
      if (range == nullptr) {
        const std::optional<uint64_t> next = memory->next_start_after(p);
        if (!next || *next >= region.end)
          break;
        p = *next;
        continue;
      }
      const uint64_t end = std::min(range->end(), region.end);
      scan.search(p, bytes_between(*range, p, end), region.name);
      p = end;
    }
  }
  return scan.take();
}

}  // namespace qz::crash
