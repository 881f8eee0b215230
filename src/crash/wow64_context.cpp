/*
 * Recovers a WOW64 thread's x86 registers by testing addresses that may hold its CPU area. The
 * slot in the TEB is tried first; if that slot is readable its answer is final, even when the
 * probe rejects the area, and the stack scan runs only when it is not. Both routes validate
 * through the same probe and record which memory to keep.
 */
#include "crash/wow64_context.h"

#include <fmt/format.h>

#include <limits>

#include "crash/dump_bytes.h"

namespace qz::crash {
namespace {

constexpr uint16_t kMachineX86 = 0x014C;
constexpr uint64_t kTebWow64Slot = 0x1488;
// Two 16-bit words, flags and machine, precede the record: 4 + 716 = 720.
constexpr uint64_t kCpuAreaBytes = 720;
constexpr uint64_t kContextBytes = 716;

}  // namespace

std::optional<RegisterContext> probe_wow64_context(const DumpMemory& memory, uint64_t address) {
  // The upper bound keeps address + 4 from wrapping past the largest address.
  if (address <= 0x10000 || address > std::numeric_limits<uint64_t>::max() - 4)
    return std::nullopt;
  // Missing bytes give an empty optional, which also compares unequal.
  if (memory.read_le<uint16_t>(address + 2) != kMachineX86)
    return std::nullopt;
  const std::span<const uint8_t> record = memory.read(address + 4, kContextBytes);
  if (record.empty())
    return std::nullopt;
  std::optional<RegisterContext> context = write_x86_context(record);
  if (!context || context->instruction_pointer == 0 || context->stack_pointer == 0)
    return std::nullopt;
  return context;
}

Wow64Context find_wow64_context(const DumpMemory& memory, const ThreadEntry& thread) {
  Wow64Context out;
  if (thread.teb != 0 && thread.teb <= std::numeric_limits<uint64_t>::max() - kTebWow64Slot) {
    const uint64_t slot = thread.teb + kTebWow64Slot;
    if (const std::optional<uint64_t> area = memory.read_le<uint64_t>(slot)) {
      if (std::optional<RegisterContext> context = probe_wow64_context(memory, *area))
        out.context = ThreadContext{kWow64TebSource, std::move(*context)};
      out.requests.push_back(bounded_request(slot, 8, 0, fmt::format("wow64-teb:{}", thread.id)));
      out.requests.push_back(
          bounded_request(*area, kCpuAreaBytes, 0, fmt::format("wow64-cpu:{}", thread.id)));
      return out;
    }
  }
  const uint64_t start = thread.stack_start;
  const std::span<const uint8_t> stack = memory.read(start, thread.stack_location.size);
  // The size test comes first because size() - 9 is unsigned and would wrap on a shorter stack.
  for (size_t o = 0; stack.size() >= 9 && o <= stack.size() - 9; o += 8) {
    if (read_le<uint16_t>(stack, o + 2) != kMachineX86)
      continue;
    // The probe reads through the dump, not this span, so the record may run past the descriptor's
    // end.
    if (std::optional<RegisterContext> context = probe_wow64_context(memory, start + o)) {
      out.context = ThreadContext{kWow64ScanSource, std::move(*context)};
      out.requests.push_back(
          bounded_request(start + o, kCpuAreaBytes, 0, fmt::format("wow64-cpu:{}", thread.id)));
      break;
    }
  }
  return out;
}

}  // namespace qz::crash
