// A coroutine parked until another thread wakes it: the one way a coroutine task of the runtime
// waits for something that is not an Asio operation (a notification, a result of the blocking
// pool). Made on the coroutine's own executor (its strand); `wake` posts there, so the wait and
// its waking never race.
//
//   auto parked = std::make_shared<ParkedWait>(co_await boost::asio::this_coro::executor);
//   hand_over([parked] { parked->wake(); });
//   co_await parked->wait();   // woken, or the task was cancelled: see `woken()`
//
// Threads: `wake` and `woken` from any thread; `wait` only in the coroutine that made it.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>

namespace qz {

class ParkedWait : public std::enable_shared_from_this<ParkedWait> {
 public:
  explicit ParkedWait(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  // Ends the wait, now or, when it has not begun, as soon as it begins. Only the first call counts.
  void wake() {
    if (woken_.exchange(true))
      return;
    boost::asio::post(timer_.get_executor(),
                      [self = shared_from_this()] { self->timer_.cancel(); });
  }
  bool woken() const { return woken_.load(); }

  // Returns once woken, or at once when the coroutine is cancelled (then without throwing: the
  // caller checks `woken()` and the cancellation state and decides).
  boost::asio::awaitable<void> wait() {
    if (woken_.load())
      co_return;
    try {
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    } catch (const boost::system::system_error&) {
      // Cancelled before the wait began.
    }
  }

 private:
  std::atomic<bool> woken_{false};
  boost::asio::steady_timer timer_;
};

}  // namespace qz
