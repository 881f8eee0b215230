#include "gamefiles/file_facts.h"

#include <algorithm>
#include <limits>

namespace qz::gamefiles {

uint64_t windows_file_time(int64_t unix_secs, uint32_t nanos) {
  constexpr int64_t kEpochSecs = 11644473600;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (unix_secs < -kEpochSecs)
    return 0;
  // Unsigned arithmetic wraps, so this is exact for every secs from -kEpochSecs up.
  const uint64_t secs = static_cast<uint64_t>(unix_secs) + static_cast<uint64_t>(kEpochSecs);
  uint64_t ticks = 0;
  if (__builtin_mul_overflow(secs, uint64_t{10'000'000}, &ticks) ||
      __builtin_add_overflow(ticks, std::min<uint32_t>(nanos, 999'999'999) / 100, &ticks))
    return kMax;
  return ticks;
}

}  // namespace qz::gamefiles
