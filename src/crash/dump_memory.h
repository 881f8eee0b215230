// The memory a dump holds: its ranges of the crashed process's address space, indexed once by
// start address so that the range holding an address is found by bisection.
//
// Where ranges overlap, the range with the later start holds an address; of ranges with equal
// starts, the first in stream order. Ranges of no bytes are dropped. A read from an address stays
// inside the range holding its first byte, however far the caller asks.
//
// Threads: read-only once built; the bytes it views belong to the dump.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz::crash {

struct MemoryRange {
  uint64_t start = 0;
  std::span<const uint8_t> bytes;
  // One past the last address, saturating at the largest uint64.
  uint64_t end() const;
};

class DumpMemory {
 public:
  // `ranges` in stream order.
  explicit DumpMemory(std::vector<MemoryRange> ranges);

  // The ranges kept, in stream order.
  const std::vector<MemoryRange>& ranges() const { return ranges_; }

  // The range holding `address`, or none.
  const MemoryRange* find(uint64_t address) const;

  // When no range holds `address`: the lowest start of a range above it, or none. (Where a range
  // holds it: the next address above it where the holding range changes, or none.)
  std::optional<uint64_t> next_start_after(uint64_t address) const;

  // Up to `max_size` bytes from `address`, cut at the end of the range holding it; empty when no
  // range holds it.
  std::span<const uint8_t> read(uint64_t address, uint64_t max_size) const;

  // The little-endian integer of `sizeof(T)` bytes at `address` when the range holding its first
  // byte holds all of them.
  template <typename T>
  std::optional<T> read_le(uint64_t address) const;

 private:
  // A stretch of addresses [start, end) held by one range.
  struct Segment {
    uint64_t start;
    uint64_t end;
    size_t range;
  };

  std::vector<MemoryRange> ranges_;
  std::vector<Segment> segments_;  // sorted, disjoint
};

template <typename T>
std::optional<T> DumpMemory::read_le(uint64_t address) const {
  const std::span<const uint8_t> bytes = read(address, sizeof(T));
  if (bytes.size() < sizeof(T))
    return std::nullopt;
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

}  // namespace qz::crash
