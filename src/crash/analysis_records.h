// Plain records the stages of a dump's analysis hand each other: the memory a report asks to keep
// and the address ranges searched for the game's crash-info blocks.
#pragma once

#include <cstdint>
#include <string>

namespace qz::crash {

// A piece of the dump's memory a report asks for.
struct MemoryRequest {
  uint64_t start = 0;
  uint64_t size = 0;
  uint8_t priority = 0;  // 0 to 3, 0 served first
  std::string reason;    // "code:{}", "stack:{}", ...
  bool operator==(const MemoryRequest&) const = default;
};

// An address range searched for crash-info blocks.
struct ScanRegion {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  std::string name;  // "stack of thread {}", a module's file name, ...
  bool operator==(const ScanRegion&) const = default;
};

}  // namespace qz::crash
