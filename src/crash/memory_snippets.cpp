#include "crash/memory_snippets.h"

#include <algorithm>
#include <limits>
#include <map>

#include "crash/snippet_redaction.h"

namespace qz::crash {
namespace {

constexpr uint64_t kExceptionWindow = 512;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The address ranges kept so far: disjoint, by start, neighbours joined.
class Covered {
 public:
  // The end of the range holding `address`, if one does.
  std::optional<uint64_t> end_holding(uint64_t address) const {
    auto after = ranges_.upper_bound(address);
    if (after == ranges_.begin())
      return std::nullopt;
    --after;
    return address < after->second ? std::optional<uint64_t>(after->second) : std::nullopt;
  }
  // The start of the nearest range that begins after `address`, else the largest uint64.
  uint64_t next_start_after(uint64_t address) const {
    auto after = ranges_.upper_bound(address);
    return after == ranges_.end() ? std::numeric_limits<uint64_t>::max() : after->first;
  }
  // Adds [start, end), which meets no range kept.
  void add(uint64_t start, uint64_t end) {
    auto next = ranges_.lower_bound(start);
    if (next != ranges_.end() && next->first == end) {
      end = next->second;
      next = ranges_.erase(next);
    }
    if (next != ranges_.begin()) {
      auto before = std::prev(next);
      if (before->second == start) {
        before->second = end;
        return;
      }
    }
    ranges_.emplace_hint(next, start, end);
  }

 private:
  std::map<uint64_t, uint64_t> ranges_;
};

// The memory around a piece, as far as it runs without a gap: a view into the dump when one range
// holds it all, else a copy.
struct Window {
  std::span<const uint8_t> bytes;
  uint64_t address = 0;
  size_t piece_begin = 0;
};

Window gather(const DumpMemory& memory,
              const MemoryRange& holder,
              uint64_t piece_start,
              uint64_t piece_end,
              uint64_t back,
              uint64_t ahead,
              std::vector<uint8_t>& scratch) {
  const uint64_t low = piece_start >= back ? piece_start - back : 0;
  const uint64_t high = saturating_add(piece_end, ahead);
  uint64_t begin = std::max(low, holder.start);
  uint64_t end = std::min(high, holder.end());
  std::vector<std::pair<uint64_t, std::span<const uint8_t>>> before, after;
  while (begin > low) {
    const MemoryRange* range = memory.find(begin - 1);
    if (range == nullptr)
      break;
    const uint64_t from = std::max(low, range->start);
    before.push_back({from, range->bytes.subspan(static_cast<size_t>(from - range->start),
                                                 static_cast<size_t>(begin - from))});
    begin = from;
  }
  while (end < high) {
    const MemoryRange* range = memory.find(end);
    if (range == nullptr)
      break;
    const uint64_t to = std::min(high, range->end());
    after.push_back({end, range->bytes.subspan(static_cast<size_t>(end - range->start),
                                               static_cast<size_t>(to - end))});
    end = to;
  }
  const uint64_t holder_begin = std::max(low, holder.start);
  const uint64_t holder_end = std::min(high, holder.end());
  const std::span<const uint8_t> own =
      holder.bytes.subspan(static_cast<size_t>(holder_begin - holder.start),
                           static_cast<size_t>(holder_end - holder_begin));
  const size_t piece_begin = static_cast<size_t>(piece_start - begin);
  if (before.empty() && after.empty())
    return {own, begin, piece_begin};
  scratch.clear();
  scratch.reserve(static_cast<size_t>(end - begin));
  for (auto it = before.rbegin(); it != before.rend(); ++it)
    scratch.insert(scratch.end(), it->second.begin(), it->second.end());
  scratch.insert(scratch.end(), own.begin(), own.end());
  for (const auto& [at, bytes] : after)
    scratch.insert(scratch.end(), bytes.begin(), bytes.end());
  return {scratch, begin, piece_begin};
}

}  // namespace

MemoryRequest exception_code_request(uint64_t exception_address) {
  return {exception_address >= kExceptionWindow ? exception_address - kExceptionWindow : 0,
          2 * kExceptionWindow, 0, "code:exception"};
}

MemorySnippets build_memory_snippets(std::span<const MemoryRequest> requests,
                                     std::optional<uint64_t> exception_address,
                                     const std::optional<DumpMemory>& memory,
                                     std::span<const RedactionPair> pairs,
                                     std::span<const uint64_t> blocks) {
  std::vector<MemoryRequest> sorted(requests.begin(), requests.end());
  if (exception_address)
    sorted.push_back(exception_code_request(*exception_address));
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const MemoryRequest& a, const MemoryRequest& b) { return a.priority < b.priority; });
  MemorySnippets out;
  if (!memory)
    return out;
  const SnippetRedaction redaction(pairs);
  Covered covered;
  uint64_t total = 0;
  std::vector<uint8_t> scratch;
  for (const MemoryRequest& request : sorted) {
    const uint64_t e = saturating_add(request.start, request.size);
    for (uint64_t p = request.start; p < e;) {
      if (std::optional<uint64_t> end = covered.end_holding(p)) {
        p = *end;
        continue;
      }
      const MemoryRange* range = memory->find(p);
      if (range == nullptr) {
        const std::optional<uint64_t> next = memory->next_start_after(p);
        if (!next || *next >= e)
          break;
        p = *next;
        continue;
      }
      uint64_t piece_end = std::min({range->end(), e, covered.next_start_after(p)});
      if (total >= kSnippetBudget) {
        out.truncated = true;
        return out;
      }
      if (piece_end - p > kSnippetBudget - total) {
        piece_end = p + (kSnippetBudget - total);
        out.truncated = true;
      }
      Window window = gather(*memory, *range, p, piece_end, redaction.lookback(),
                             redaction.lookahead(), scratch);
      if (redaction.wants_wider_window(window.bytes, window.piece_begin)) {
        window = gather(*memory, *range, p, piece_end,
                        std::max<uint64_t>(redaction.lookback(), SnippetRedaction::kTokenLookback),
                        redaction.lookahead(), scratch);
      }
      const size_t piece_size = static_cast<size_t>(piece_end - p);
      out.snippets.push_back(
          {p, request.reason,
           redaction.redact(window.bytes, window.piece_begin, window.piece_begin + piece_size,
                            window.address, blocks)});
      covered.add(p, piece_end);
      total += piece_size;
      p = piece_end;
    }
  }
  return out;
}

}  // namespace qz::crash
