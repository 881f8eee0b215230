// The module range table: where each loaded module of a dump lies, sorted by start address so that
// the module holding an address is found by bisection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::crash {

struct ModuleRange {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive: base + size, saturating at the largest uint64
  std::string file_name;
  bool operator==(const ModuleRange&) const = default;
};

// The part of a module's full name after its last '\' or '/', or the whole name without either.
std::string module_file_name(std::string_view full_name);

class ModuleRanges {
 public:
  // Adds a module; `full_name` gives the file name. Call `sort` once every module is in.
  void add(uint64_t base, uint64_t size, std::string_view full_name);
  // Sorts by start address, modules with equal starts kept in the order added.
  void sort();

  const std::vector<ModuleRange>& entries() const { return entries_; }

  // The last entry whose start is not above `address`, when `address` lies below its end.
  const ModuleRange* find(uint64_t address) const;

 private:
  std::vector<ModuleRange> entries_;
};

}  // namespace qz::crash
