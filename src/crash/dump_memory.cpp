#include "crash/dump_memory.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace qz::crash {

uint64_t MemoryRange::end() const {
  const uint64_t size = bytes.size();
  return size > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                             : start + size;
}

DumpMemory::DumpMemory(std::vector<MemoryRange> ranges) {
  for (const MemoryRange& range : ranges) {
    if (!range.bytes.empty() && range.end() > range.start)
      ranges_.push_back(range);
  }
  // Sweep the starts and ends in address order. Between two neighbouring boundaries the holder is
  // the active range with the latest start, the first in stream order among equal starts.
  struct Boundary {
    uint64_t at;
    bool opens;
    size_t range;
  };
  std::vector<Boundary> boundaries;
  boundaries.reserve(ranges_.size() * 2);
  for (size_t i = 0; i < ranges_.size(); ++i) {
    boundaries.push_back({ranges_[i].start, true, i});
    boundaries.push_back({ranges_[i].end(), false, i});
  }
  std::sort(boundaries.begin(), boundaries.end(),
            [](const Boundary& a, const Boundary& b) { return a.at < b.at; });
  // Ordered so that begin() is the holder: later start first, then earlier in stream order.
  auto holder_first = [](const std::pair<uint64_t, size_t>& a,
                         const std::pair<uint64_t, size_t>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::set<std::pair<uint64_t, size_t>, decltype(holder_first)> active(holder_first);
  for (size_t i = 0; i < boundaries.size();) {
    const uint64_t at = boundaries[i].at;
    for (; i < boundaries.size() && boundaries[i].at == at; ++i) {
      const std::pair<uint64_t, size_t> key = {ranges_[boundaries[i].range].start,
                                               boundaries[i].range};
      if (boundaries[i].opens)
        active.insert(key);
      else
        active.erase(key);
    }
    if (active.empty() || i == boundaries.size())
      continue;
    const uint64_t next = boundaries[i].at;
    const size_t holder = active.begin()->second;
    if (!segments_.empty() && segments_.back().end == at && segments_.back().range == holder)
      segments_.back().end = next;
    else
      segments_.push_back({at, next, holder});
  }
}

const MemoryRange* DumpMemory::find(uint64_t address) const {
  auto after = std::upper_bound(segments_.begin(), segments_.end(), address,
                                [](uint64_t a, const Segment& s) { return a < s.start; });
  if (after == segments_.begin())
    return nullptr;
  const Segment& segment = *(after - 1);
  return address < segment.end ? &ranges_[segment.range] : nullptr;
}

std::optional<uint64_t> DumpMemory::next_start_after(uint64_t address) const {
  auto after = std::upper_bound(segments_.begin(), segments_.end(), address,
                                [](uint64_t a, const Segment& s) { return a < s.start; });
  if (after == segments_.end())
    return std::nullopt;
  return after->start;
}

std::span<const uint8_t> DumpMemory::read(uint64_t address, uint64_t max_size) const {
  const MemoryRange* range = find(address);
  if (range == nullptr)
    return {};
  const uint64_t offset = address - range->start;
  // A range that reaches past the largest address ends there: addresses never wrap.
  const uint64_t available =
      std::min<uint64_t>(range->bytes.size() - offset, range->end() - address);
  return range->bytes.subspan(static_cast<size_t>(offset),
                              static_cast<size_t>(std::min(available, max_size)));
}

}  // namespace qz::crash
