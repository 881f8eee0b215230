/*
 * Checks the WOW64 context lookup on dumps built in memory. One table drives the probe through its
 * address limits, missing or cut bytes and zero pointers; the other tests drive the full lookup
 * where it must fall back to the stack. They share a known area with fixed instruction and stack
 * pointers, so a hit is recognised by those values or by the source it reports.
 */
#include "crash/wow64_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "crash/testing/dump_builder.h"

namespace qz::crash {
namespace {

using namespace testing;

// Memory ranges and their bytes; the DumpMemory views them.
struct Memory {
  std::vector<std::pair<uint64_t, Bytes>> ranges;
  Memory& add(uint64_t start, Bytes bytes) {
    ranges.emplace_back(start, std::move(bytes));
    return *this;
  }
  // The result borrows the bytes held here, so this object must outlive it.
  DumpMemory dump() const {
    std::vector<MemoryRange> out;
    for (const auto& [start, bytes] : ranges)
      out.push_back({start, bytes});
    return DumpMemory(out);
  }
};

// Also lengthens: cut(kArea, 2000) pads the area with zeros.
Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

const Bytes kArea = wow64_cpu_area(x86_context(0x401200, 0x50010));

// Cut sizes count from the area's start, and 4 bytes come before the record: 208 leaves 204 bytes,
// the shortest record accepted here, and 207 leaves 203, which is refused. The last case starts at
// max - 2, where address + 4 would wrap to 1.
TEST(ProbeWow64Context, Conditions) {
  const struct {
    std::string what;
    Memory memory;
    uint64_t address;
    std::optional<size_t> record_size;  // of the context read, none when the probe fails
  } cases[] = {
      {"a whole area", Memory().add(0x60000, kArea), 0x60000, 716},
      {"at 0x10001", Memory().add(0x10001, kArea), 0x10001, 716},
      {"at 0x10000", Memory().add(0x10000, kArea), 0x10000, std::nullopt},
      {"more bytes after the area", Memory().add(0x60000, cut(kArea, 2000)), 0x60000, 716},
      {"another machine", Memory().add(0x60000, wow64_cpu_area(x86_context(1, 1), 0x8664)), 0x60000,
       std::nullopt},
      {"the machine's second byte missing", Memory().add(0x60000, cut(kArea, 3)), 0x60000,
       std::nullopt},
      {"nothing after the machine", Memory().add(0x60000, cut(kArea, 4)), 0x60000, std::nullopt},
      {"the record in the next range",
       Memory().add(0x60000, cut(kArea, 4)).add(0x60004, x86_context(0x401200, 0x50010)), 0x60000,
       716},
      {"a record cut to 204 bytes", Memory().add(0x60000, cut(kArea, 208)), 0x60000, 204},
      {"a record cut to 203 bytes", Memory().add(0x60000, cut(kArea, 207)), 0x60000, std::nullopt},
      {"a record no layout reads", Memory().add(0x60000, wow64_cpu_area(Bytes(716))), 0x60000,
       std::nullopt},
      {"instruction pointer 0", Memory().add(0x60000, wow64_cpu_area(x86_context(0, 0x50010))),
       0x60000, std::nullopt},
      {"stack pointer 0", Memory().add(0x60000, wow64_cpu_area(x86_context(0x401200, 0))), 0x60000,
       std::nullopt},
      {"no memory there", Memory().add(0x60000, kArea), 0x70000, std::nullopt},
      {"at the top of the address space",
       Memory().add(std::numeric_limits<uint64_t>::max() - 8, Bytes(16)),
       std::numeric_limits<uint64_t>::max() - 2, std::nullopt},
  };
  for (const auto& c : cases) {
    const DumpMemory memory = c.memory.dump();
    const std::optional<RegisterContext> context = probe_wow64_context(memory, c.address);
    // Fatal on a mismatch, since the checks below dereference both optionals.
    ASSERT_EQ(context.has_value(), c.record_size.has_value()) << c.what;
    if (context) {
      EXPECT_EQ(context->arch, "x86") << c.what;
      EXPECT_EQ(context->instruction_pointer, 0x401200u) << c.what;
      EXPECT_EQ(context->stack_pointer, 0x50010u) << c.what;
      EXPECT_EQ(context->raw.size(), *c.record_size) << c.what;
    }
  }
}

TEST(FindWow64Context, TheStackScanStaysInsideTheStackDescriptor) {
  // An area at 0x100 of a stack whose descriptor names only its first 0x100 + 8 bytes: o + 9
  // bytes are never there, so the area is not probed. With one byte more it is.
  Bytes stack(0x1000);
  std::copy(kArea.begin(), kArea.end(), stack.begin() + 0x100);
  Memory m;
  m.add(0x70000, stack);
  const DumpMemory memory = m.dump();
  // The scan's last offset is at most size - 9: 0x108 gives 0xFF, so it stops at 0xF8; 0x109 gives
  // exactly 0x100, where the area starts.
  for (uint32_t size : {0x108u, 0x109u}) {
    const ThreadEntry thread = {.id = 6, .stack_start = 0x70000, .stack_location = {size, 0}};
    const Wow64Context found = find_wow64_context(memory, thread);
    EXPECT_EQ(found.context.has_value(), size == 0x109u) << size;
    if (found.context) {
      EXPECT_EQ(found.context->source, kWow64ScanSource);
      // A scan hit asks for the area alone, at 0x70000 + 0x100; the slot request belongs to the
      // TEB route.
      EXPECT_EQ(found.requests, (std::vector<MemoryRequest>{{0x70100, 720, 0, "wow64-cpu:6"}}));
    }
  }
}

// Adding 0x1488 to this TEB would wrap round to 0x487, so the slot is not read. The area lies at
// offset 0 of the stack, the scan's first candidate.
TEST(FindWow64Context, ATebAtTheTopOfTheAddressSpaceFallsBackToTheStack) {
  Memory m;
  m.add(0x70000, kArea);
  const DumpMemory memory = m.dump();
  const ThreadEntry thread = {.id = 6,
                              .teb = std::numeric_limits<uint64_t>::max() - 0x1000,
                              .stack_start = 0x70000,
                              .stack_location = {static_cast<uint32_t>(kArea.size()), 0}};
  const Wow64Context found = find_wow64_context(memory, thread);
  ASSERT_TRUE(found.context);
  EXPECT_EQ(found.context->source, kWow64ScanSource);
}

}  // namespace
}  // namespace qz::crash
