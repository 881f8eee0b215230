// For the tests, and the driver program, that need the verification threads in a known order: a
// hook (ScopedVerifyFileHook) that holds every thread reaching work-list position `at` or later
// until all `threads` of them have, so every file before `at` has been checked in full, its
// damaged blob deleted, before any file from `at` on is looked at. No clock is involved: each
// thread claims its next file only once it has finished the last one.
//
// `on_all_arrived` runs once, on the last thread to arrive and before any of them goes on; a
// driver that wants to be killed at that moment prints there and never returns. The work list
// must hold at least `at` + `threads` files (verification_thread_count() threads run).
//
// Threads: called on the verification threads; one lock and one condition variable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace qz::patch::testing {

class VerifyBarrier {
 public:
  VerifyBarrier(size_t at, unsigned threads, std::function<void()> on_all_arrived = {})
      : state_(std::make_shared<State>(at, threads, std::move(on_all_arrived))) {}

  // The hook: copies share one barrier.
  void operator()(size_t index, std::string_view) const {
    State& s = *state_;
    if (index < s.at)
      return;
    std::unique_lock lock(s.mu);
    if (s.released)
      return;
    if (++s.arrived < s.threads) {
      s.cv.wait(lock, [&] { return s.released; });
      return;
    }
    if (s.on_all_arrived)
      s.on_all_arrived();
    s.released = true;
    s.cv.notify_all();
  }

 private:
  struct State {
    State(size_t at_, unsigned threads_, std::function<void()> on_all_arrived_)
        : at(at_), threads(threads_), on_all_arrived(std::move(on_all_arrived_)) {}
    const size_t at;
    const unsigned threads;
    const std::function<void()> on_all_arrived;
    std::mutex mu;
    std::condition_variable cv;
    unsigned arrived = 0;   // under mu
    bool released = false;  // under mu
  };
  std::shared_ptr<State> state_;
};

}  // namespace qz::patch::testing
