// The chat socket's heartbeat schedule: the first firing one period after the start, each later
// one a period after the one before was due, not after it was served. Firings missed while the
// connection was busy are all due at once and are served one after another.
//
// Threads: belongs to one connection.
#pragma once

#include <chrono>

namespace qz::online {

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;

  Heartbeat(Clock::time_point start, Clock::duration period)
      : due_(start + period), period_(period) {}

  Clock::time_point due() const { return due_; }
  bool ready(Clock::time_point now) const { return now >= due_; }
  // The firing that was due has been served.
  void fired() { due_ += period_; }

 private:
  Clock::time_point due_;
  Clock::duration period_;
};

}  // namespace qz::online
