// For the game-window watcher's tests: its clock and its pauses in the test's hands. Each pause
// moves the clock on by its length and waits until the test lets the watcher go on, so the test
// sees the state between any two passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qz::launch::testing {

// The watcher's clock and pauses: a pause moves the clock on and waits for the test's go.
class Turns {
 public:
  std::chrono::steady_clock::time_point now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void pause(std::chrono::milliseconds length) {
    std::unique_lock lock(mu_);
    now_ += length;
    ++paused_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ >= paused_; });
  }
  void ended() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // Lets the paused watcher go on and waits for its next pause or its end; answers whether it
  // paused again.
  bool next() {
    std::unique_lock lock(mu_);
    const int seen = paused_;
    released_ = paused_;
    cv_.notify_all();
    // Bounded only so that a watcher that hangs fails the test instead of the run.
    cv_.wait_for(lock, std::chrono::minutes(5), [&] { return paused_ > seen || ended_; });
    return paused_ > seen;
  }
  // Waits for the first pause or the end.
  bool first() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::minutes(5), [&] { return paused_ > 0 || ended_; });
    return paused_ > 0;
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const std::chrono::steady_clock::time_point start_{std::chrono::hours(1)};
  std::chrono::steady_clock::time_point now_ = start_;
  int paused_ = 0;
  int released_ = 0;
  bool ended_ = false;
};

}  // namespace qz::launch::testing
