// The clocks that rules about time read, passed in so tests can set the time: the monotonic
// clock for intervals and pauses, the wall clock for dates written down.
#pragma once

#include <chrono>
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

}  // namespace qz
