// For tests of the single instance and its neighbours: the probe program, and an inbox that
// collects what a primary instance receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_message.h"

namespace qz::platform::testing {

// The stand-in for a launcher start (testing/second_start_probe.cpp).
inline std::string probe_path() {
  return QZ_BINARY_DIR "/qz_second_start_probe";
}

// Collects items from any thread; a test waits for them. The wait is bounded only so that a
// broken build fails instead of hanging; it is no measure of speed.
template <typename T>
class Inbox {
 public:
  void put(T item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  // Waits until `n` items have come (up to 20 s); gives all that came.
  std::vector<T> wait_for(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() >= n; });
    return items_;
  }
  std::vector<T> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace qz::platform::testing
