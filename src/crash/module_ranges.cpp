#include "crash/module_ranges.h"

#include <algorithm>
#include <limits>

namespace qz::crash {

std::string module_file_name(std::string_view full_name) {
  const size_t separator = full_name.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? full_name
                                                         : full_name.substr(separator + 1));
}

void ModuleRanges::add(uint64_t base, uint64_t size, std::string_view full_name) {
  const uint64_t end = size > std::numeric_limits<uint64_t>::max() - base
                           ? std::numeric_limits<uint64_t>::max()
                           : base + size;
  entries_.push_back({base, end, module_file_name(full_name)});
}

void ModuleRanges::sort() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const ModuleRange& a, const ModuleRange& b) { return a.start < b.start; });
}

const ModuleRange* ModuleRanges::find(uint64_t address) const {
  auto after = std::upper_bound(entries_.begin(), entries_.end(), address,
                                [](uint64_t a, const ModuleRange& m) { return a < m.start; });
  if (after == entries_.begin())
    return nullptr;
  const ModuleRange& entry = *(after - 1);
  return address < entry.end ? &entry : nullptr;
}

}  // namespace qz::crash
