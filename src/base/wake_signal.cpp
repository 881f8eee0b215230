/*
 * Passes each notification to the oldest parked coroutine, or else stores it as a permit and
 * signals a blocked thread. The permit and the queue change only under one mutex, so a wait either
 * finds the permit or is queued before the next notifier looks. A cancelled wait passes on a
 * notification that had already chosen it.
 */
#include "base/wake_signal.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

namespace qz {

void WakeSignal::notify_one() {
  std::shared_ptr<ParkedWait> parked;
  {
    std::lock_guard lock(mu_);
    if (parked_.empty()) {
      permit_ = true;
    } else {
      parked = std::move(parked_.front());
      parked_.pop_front();
    }
  }
  if (parked)
    parked->wake();
  else
    cv_.notify_one();
}

bool WakeSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return permit_; }))
    return false;
  permit_ = false;
  return true;
}

boost::asio::awaitable<void> WakeSignal::wait() {
  auto parked = std::make_shared<ParkedWait>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mu_);
    if (permit_) {
      permit_ = false;
      co_return;
    }
    parked_.push_back(parked);
  }
  co_await parked->wait();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() == boost::asio::cancellation_type::none)
    co_return;
  bool handed_back = false;
  {
    std::lock_guard lock(mu_);
    // Does nothing when notify_one has already taken this wait out of the queue.
    std::erase(parked_, parked);
    // A notification that chose this wait as it was cancelled goes to the next one.
    handed_back = parked->woken();
  }
  // notify_one locks mu_ itself, so it must run after the block above.
  if (handed_back)
    notify_one();
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace qz
