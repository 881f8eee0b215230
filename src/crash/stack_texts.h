// The texts found through one thread's stack: those lying in its scan span, those a slot of the
// span points to, and, for the crashed thread, those a slot reaches through a block of pointers.
//
// Every text is redacted before it is compared: a thread keeps each redacted text once, with the
// first place it was found, and at most kMaxStackTexts of them. Pointers of 0x10000 or less, and
// pointers into the span itself, are never followed; a text read through a pointer is at most 512
// bytes long and never reaches past the memory range holding its first byte.
//
// Threads: reads only its arguments; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crash/dump_memory.h"
#include "crash/module_ranges.h"
#include "crash/redact.h"
#include "crash/thread_records.h"

namespace qz::crash {

inline constexpr size_t kMaxStackTexts = 512;
// A smaller value is never taken for a pointer.
inline constexpr uint64_t kSmallestPointer = 0x10001;

// One thread's scan span: `bytes` are those of the memory at `start` (the stack pointer onwards).
struct StackSpan {
  uint64_t start = 0;
  std::span<const uint8_t> bytes;
  uint64_t end() const { return start + bytes.size(); }
  bool holds(uint64_t address) const { return address >= start && address - start < bytes.size(); }
};

struct StackTextScan {
  size_t pointer_size = 8;  // 4 or 8
  bool crashed = false;     // also follow slots through blocks of pointers
};

// The texts, in the order found: inline ones, then those pointed to, then the indirect ones.
std::vector<FoundString> find_stack_texts(const StackSpan& span,
                                          const StackTextScan& scan,
                                          const DumpMemory& memory,
                                          const ModuleRanges& modules,
                                          std::span<const RedactionPair> pairs);

// The little-endian value of `size` (4 or 8) bytes at `offset` of `bytes`, which hold them.
uint64_t read_pointer(std::span<const uint8_t> bytes, size_t offset, size_t size);

}  // namespace qz::crash
