// The clocks that rules about time read, passed in so tests can set the time: the monotonic
// clock for intervals and pauses, the wall clock for dates written down.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace qz {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline MonotonicClock system_monotonic_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

inline WallClock system_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

// The wall clock's time as whole seconds since 1970; 0 for a clock set before.
inline int64_t unix_seconds(const WallClock& clock) {
  const auto since = std::chrono::floor<std::chrono::seconds>(clock().time_since_epoch());
  return std::max<int64_t>(since.count(), 0);
}

}  // namespace qz
