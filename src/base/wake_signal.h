// A wake-up signal between threads: `notify_one` wakes one waiting thread, or, when none waits,
// leaves one permit that the next wait takes at once. Permits do not add up: two notifications
// with nobody waiting wake one later wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qz {

class WakeSignal {
 public:
  void notify_one() {
    {
      std::lock_guard lock(mu_);
      permit_ = true;
    }
    cv_.notify_one();
  }

  // Waits for a notification (or takes the stored permit) for at most `timeout`; true when one
  // was taken.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return permit_; }))
      return false;
    permit_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace qz
