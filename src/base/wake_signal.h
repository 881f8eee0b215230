// A wake-up signal between threads and coroutine tasks: `notify_one` wakes one waiter, or, when
// none waits, leaves one permit that the next wait takes at once. Permits do not add up: two
// notifications with nobody waiting wake one later wait. A waiting coroutine is woken before a
// waiting thread.
//
// Threads: every member may be called from any thread; `wait` is awaited in a coroutine task of
// the runtime (base/runtime.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/parked_wait.h"

namespace qz {

class WakeSignal {
 public:
  void notify_one();

  // Waits for a notification (or takes the stored permit) for at most `timeout`, blocking the
  // thread; true when one was taken.
  bool wait_for(std::chrono::milliseconds timeout);

  // Waits for a notification (or takes the stored permit) without blocking a thread. When the
  // task is cancelled, it ends with boost::asio::error::operation_aborted and takes no permit: a
  // notification that reached it as it was cancelled is left for the next wait.
  boost::asio::awaitable<void> wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
  // Coroutines waiting, oldest first.
  std::deque<std::shared_ptr<ParkedWait>> parked_;
};

}  // namespace qz
