#include "crash/dump_memory.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "crash/module_ranges.h"

namespace qz::crash {
namespace {

using Bytes = std::vector<uint8_t>;

// Ranges over buffers that outlive them; each buffer's bytes name their range (1, 2, ...).
struct Ranges {
  std::deque<Bytes> buffers;
  std::vector<MemoryRange> ranges;
  void add(uint64_t start, size_t size) {
    buffers.emplace_back(size, static_cast<uint8_t>(buffers.size() + 1));
    ranges.push_back({start, buffers.back()});
  }
};

// The range holding `address` by linear search: the latest start among those holding it, the
// first in stream order among equal starts, ranges of no bytes never.
std::optional<size_t> holder_by_search(const std::vector<MemoryRange>& ranges, uint64_t address) {
  std::optional<size_t> best;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const MemoryRange& r = ranges[i];
    if (r.bytes.empty() || address < r.start || address >= r.end())
      continue;
    if (!best || r.start > ranges[*best].start)
      best = i;
  }
  return best;
}

TEST(DumpMemoryTest, TheRangeHoldingAnAddress) {
  Ranges r;
  r.add(0x1000, 0x100);   // 1: [0x1000, 0x1100)
  r.add(0x2000, 0x1000);  // 2: [0x2000, 0x3000), with 3 inside it
  r.add(0x2400, 0x200);   // 3: [0x2400, 0x2600)
  r.add(0x5000, 0x10);    // 4: [0x5000, 0x5010), equal start with 5
  r.add(0x5000, 0x40);    // 5: [0x5000, 0x5040)
  r.add(0x6000, 0);       // 6: no bytes
  const DumpMemory memory(r.ranges);
  EXPECT_EQ(memory.ranges().size(), 5u) << "the range of no bytes is dropped";
  struct Case {
    uint64_t address;
    int holder;  // the buffer's mark, 0 for none
  };
  for (Case c : {Case{0x1000, 1}, Case{0x10FF, 1},
                 Case{0x1100, 0}, Case{0xFFF, 0},
                 Case{0x1800, 0}, Case{0x2000, 2},
                 Case{0x23FF, 2}, Case{0x2400, 3},
                 Case{0x25FF, 3}, Case{0x2600, 2},
                 Case{0x2FFF, 2}, Case{0x3000, 0},
                 Case{0x5000, 4}, Case{0x500F, 4},
                 Case{0x5010, 5}, Case{0x503F, 5},
                 Case{0x5040, 0}, Case{0x6000, 0},
                 Case{0, 0},      Case{std::numeric_limits<uint64_t>::max(), 0}}) {
    const MemoryRange* found = memory.find(c.address);
    EXPECT_EQ(found ? found->bytes[0] : 0, c.holder) << std::hex << c.address;
  }
}

TEST(DumpMemoryTest, ReadsStayInTheRangeHoldingTheirFirstByte) {
  Ranges r;
  r.add(0x2000, 0x1000);
  r.add(0x2400, 0x200);
  r.add(0x3000, 0x100);  // adjoins the first
  const DumpMemory memory(r.ranges);
  EXPECT_EQ(memory.read(0x2FF0, 0x100).size(), 0x10u) << "never into the adjoining range";
  EXPECT_EQ(memory.read(0x2500, 0x1000).size(), 0x100u) << "the inner range ends first";
  EXPECT_EQ(memory.read(0x2500, 0x1000)[0], 2);
  EXPECT_EQ(memory.read(0x2600, 8)[0], 1);
  EXPECT_TRUE(memory.read(0x1FFF, 8).empty());
  EXPECT_FALSE(memory.read_le<uint64_t>(0x2FF9)) << "7 bytes left";
  EXPECT_EQ(memory.read_le<uint64_t>(0x2FF8), 0x0101010101010101u);
}

TEST(DumpMemoryTest, RangesAtTheTopOfTheAddressSpaceSaturate) {
  Ranges r;
  r.add(std::numeric_limits<uint64_t>::max() - 3, 8);
  const DumpMemory memory(r.ranges);
  EXPECT_EQ(r.ranges[0].end(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(memory.find(std::numeric_limits<uint64_t>::max() - 1));
  EXPECT_FALSE(memory.find(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(memory.read(std::numeric_limits<uint64_t>::max() - 3, 8).size(), 3u)
      << "no byte past the largest address";
}

TEST(DumpMemoryTest, RandomRangesAgreeWithALinearSearch) {
  std::mt19937_64 random(62);
  for (int round = 0; round < 200; ++round) {
    Ranges r;
    const int count = 1 + static_cast<int>(random() % 40);
    // Small address space so ranges overlap, touch and share starts often.
    for (int i = 0; i < count; ++i)
      r.add(random() % 512, random() % 64);
    const DumpMemory memory(r.ranges);
    for (uint64_t address = 0; address < 600; ++address) {
      const std::optional<size_t> expected = holder_by_search(r.ranges, address);
      const MemoryRange* found = memory.find(address);
      ASSERT_EQ(found != nullptr, expected.has_value()) << round << " " << address;
      if (found) {
        ASSERT_EQ(found->bytes.data(), r.ranges[*expected].bytes.data()) << round << " " << address;
        continue;
      }
      // Where nothing holds the address: the lowest start above it.
      std::optional<uint64_t> lowest;
      for (const MemoryRange& range : r.ranges) {
        if (!range.bytes.empty() && range.start > address && (!lowest || range.start < *lowest))
          lowest = range.start;
      }
      ASSERT_EQ(memory.next_start_after(address), lowest) << round << " " << address;
    }
  }
}

TEST(ModuleRangesTest, LookupTakesTheLastStartNotAboveTheAddress) {
  ModuleRanges table;
  table.add(0x400000, 0x2000, "C:\\Games\\quor.dat");
  table.add(0x10000000, 0x1000, "noseparator.dll");
  table.add(0x7FF000000000, 0x5000, "/usr/lib/wine/x86_64-windows/ntdll.dll");
  table.add(0x401000, 0x100, "inner.dll");    // inside quor.dat
  table.add(0x10000000, 0x4000, "twin.dll");  // same start as noseparator.dll
  table.add(std::numeric_limits<uint64_t>::max() - 0x10, 0x100, "top.dll");
  table.sort();
  ASSERT_EQ(table.entries().size(), 6u);
  EXPECT_EQ(table.entries()[2].file_name, "noseparator.dll") << "stable for equal starts";
  EXPECT_EQ(table.entries()[3].file_name, "twin.dll");
  EXPECT_EQ(table.entries()[5].end, std::numeric_limits<uint64_t>::max());
  struct Case {
    uint64_t address;
    const char* module;  // "" for none
  };
  for (Case c :
       {Case{0x3FFFFF, ""}, Case{0x400000, "quor.dat"}, Case{0x400FFF, "quor.dat"},
        Case{0x401000, "inner.dll"}, Case{0x4010FF, "inner.dll"},
        Case{0x401100, ""} /* past inner.dll, which starts last */, Case{0x10000800, "twin.dll"},
        Case{0x10003FFF, "twin.dll"}, Case{0x10004000, ""}, Case{0x7FF000004FFF, "ntdll.dll"},
        Case{0x7FF000005000, ""}, Case{std::numeric_limits<uint64_t>::max() - 1, "top.dll"}}) {
    const ModuleRange* found = table.find(c.address);
    EXPECT_EQ(found ? found->file_name : "", c.module) << std::hex << c.address;
  }
}

}  // namespace
}  // namespace qz::crash
