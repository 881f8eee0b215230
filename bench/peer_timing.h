// For benchmarks: wall times of our work and of a peer tool's command line, each the best of a
// number of rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace qz::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best wall time of `rounds` calls of `work`.
template <class Work>
double best_seconds(int rounds, Work&& work) {
  double best = std::numeric_limits<double>::max();
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// The best wall time of `rounds` runs of a shell command line, as a whole process; a run that
// ends with a status other than 0 is reported on standard error.
inline double peer_seconds(const std::string& line, int rounds) {
  return best_seconds(rounds, [&] {
    if (std::system(line.c_str()) != 0)
      fmt::print(stderr, "peer ended with a status: {}\n", line);
  });
}

}  // namespace qz::bench
