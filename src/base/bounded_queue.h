// A bounded queue between tasks of the runtime: any number of senders, one receiver, at most
// `capacity` items held. Both ends wait in coroutines (base/runtime.h), so a sender waiting for
// room or a receiver waiting for an item holds no worker thread: the worker goes on with other
// tasks until the wait ends.
//
// - `make_bounded_queue` gives the two ends. A `QueueSender` is copyable; its copies are one
//   sender, and when the last copy goes the queue closes: the receiver takes the items left and
//   then learns that nothing more will come.
// - When the `QueueReceiver` goes, the items held are released, every waiting send ends and
//   every later send answers false (its item dropped).
// - A wait ends with the task's cancellation (boost::system::system_error, operation_aborted),
//   taking nothing and putting nothing.
//
// Threads: both ends may be used from any thread; a QueueReceiver belongs to one task at a time.
// One lock guards the items; it is never held across a wait or while a waiter resumes.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qz {

namespace detail {

// One suspended wait: its handler, kept with work on its executor until it resumes.
struct QueueWaiter {
  uint64_t id = 0;
  boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  boost::asio::executor_work_guard<boost::asio::any_io_executor> work;
};

// Resumes a waiter on its own executor, after the lock is let go.
inline void resume_waiter(QueueWaiter waiter, boost::system::error_code ec) {
  auto executor = waiter.work.get_executor();
  boost::asio::post(executor,
                    [waiter = std::move(waiter), ec]() mutable { std::move(waiter.handler)(ec); });
}

template <class T>
struct QueueState : std::enable_shared_from_this<QueueState<T>> {
  explicit QueueState(size_t capacity) : capacity(capacity) {}

  // Which waits are ready now: the receiver's when an item is held or sending is closed; a
  // sender's when there is room or the receiver has gone.
  bool receiver_ready() const { return !items.empty() || senders_gone; }
  bool sender_ready() const { return items.size() < capacity || receiver_gone; }

  // Suspends until `ready()` holds (at once when it already does).
  template <class Ready>
  boost::asio::awaitable<void> wait(bool for_receiver, Ready ready) {
    auto executor = co_await boost::asio::this_coro::executor;
    std::weak_ptr<QueueState> weak = this->weak_from_this();
    auto initiation = [this, weak, executor, for_receiver, ready](auto handler) {
      boost::asio::any_io_executor target = boost::asio::get_associated_executor(handler, executor);
      std::unique_lock lock(mu);
      const bool now = ready();
      const uint64_t id = now ? 0 : ++next_waiter;
      // Built in place: Boost 1.81's any_completion_handler must not be assigned to (its move
      // assignment wraps the handler in itself). It puts its own state on the handler's
      // cancellation slot, so the wait listens on the slot it gives.
      QueueWaiter waiter{
          .id = id, .handler = std::move(handler), .work = boost::asio::make_work_guard(target)};
      auto slot = boost::asio::get_associated_cancellation_slot(waiter.handler);
      if (!now && slot.is_connected()) {
        slot.assign([weak, id](boost::asio::cancellation_type) {
          if (auto state = weak.lock())
            state->cancel(id);
        });
      }
      if (now) {
        lock.unlock();
        resume_waiter(std::move(waiter), {});
        return;
      }
      (for_receiver ? receivers : senders).push_back(std::move(waiter));
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                         void(boost::system::error_code)>(
        std::move(initiation), boost::asio::use_awaitable);
  }

  // Ends the wait `id` with operation_aborted, if it still waits.
  void cancel(uint64_t id) {
    std::unique_lock lock(mu);
    for (auto* list : {&receivers, &senders}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->id == id) {
          QueueWaiter waiter = std::move(*it);
          list->erase(it);
          lock.unlock();
          resume_waiter(std::move(waiter), boost::asio::error::operation_aborted);
          return;
        }
      }
    }
  }

  // Takes every waiter of `list` out under the held lock, to resume once it is let go.
  static std::list<QueueWaiter> take_all(std::list<QueueWaiter>& list) {
    return std::exchange(list, {});
  }
  static void resume_all(std::list<QueueWaiter> waiters) {
    for (QueueWaiter& waiter : waiters)
      resume_waiter(std::move(waiter), {});
  }

  void close_sending() {
    std::unique_lock lock(mu);
    senders_gone = true;
    std::list<QueueWaiter> woken = take_all(receivers);
    lock.unlock();
    resume_all(std::move(woken));
  }

  void close_receiving() {
    std::unique_lock lock(mu);
    receiver_gone = true;
    std::deque<T> dropped = std::move(items);
    items.clear();
    std::list<QueueWaiter> woken = take_all(senders);
    lock.unlock();
    resume_all(std::move(woken));
  }

  std::mutex mu;
  const size_t capacity;
  std::deque<T> items;
  bool senders_gone = false;
  bool receiver_gone = false;
  uint64_t next_waiter = 0;
  std::list<QueueWaiter> receivers;
  std::list<QueueWaiter> senders;
};

// Held by every copy of one QueueSender; its end closes the sending side.
template <class T>
struct QueueSenderToken {
  explicit QueueSenderToken(std::shared_ptr<QueueState<T>> state) : state(std::move(state)) {}
  QueueSenderToken(const QueueSenderToken&) = delete;
  QueueSenderToken& operator=(const QueueSenderToken&) = delete;
  ~QueueSenderToken() { state->close_sending(); }
  std::shared_ptr<QueueState<T>> state;
};

}  // namespace detail

template <class T>
struct QueueEnds;
template <class T>
QueueEnds<T> make_bounded_queue(size_t capacity);

template <class T>
class QueueSender {
 public:
  // Waits until there is room, then puts `item`: true. False when the receiver has gone (also
  // while waiting); the item is then dropped.
  boost::asio::awaitable<bool> send(T item) const {
    const std::shared_ptr<detail::QueueSenderToken<T>> token = token_;  // kept while waiting
    detail::QueueState<T>& state = *token->state;
    for (;;) {
      {
        std::unique_lock lock(state.mu);
        if (state.receiver_gone)
          co_return false;
        if (state.items.size() < state.capacity) {
          state.items.push_back(std::move(item));
          std::list<detail::QueueWaiter> woken = state.take_all(state.receivers);
          lock.unlock();
          state.resume_all(std::move(woken));
          co_return true;
        }
      }
      co_await state.wait(false, [&state] { return state.sender_ready(); });
    }
  }

  // Puts `item` only when there is room now; false when the queue is full or the receiver has
  // gone (the item is then dropped).
  bool try_send(T item) const {
    detail::QueueState<T>& state = *token_->state;
    std::unique_lock lock(state.mu);
    if (state.receiver_gone || state.items.size() >= state.capacity)
      return false;
    state.items.push_back(std::move(item));
    std::list<detail::QueueWaiter> woken = state.take_all(state.receivers);
    lock.unlock();
    state.resume_all(std::move(woken));
    return true;
  }

 private:
  friend QueueEnds<T> make_bounded_queue<T>(size_t capacity);
  explicit QueueSender(std::shared_ptr<detail::QueueSenderToken<T>> token)
      : token_(std::move(token)) {}
  std::shared_ptr<detail::QueueSenderToken<T>> token_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { release(); }

  // The oldest item, waiting for one; nothing once every sender has gone and no item is left.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (std::optional<T> item = try_receive())
        co_return item;
      if (finished())
        co_return std::nullopt;
      co_await wait_ready();
    }
  }

  // The oldest item if one is held now.
  std::optional<T> try_receive() {
    std::unique_lock lock(state_->mu);
    if (state_->items.empty())
      return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    std::list<detail::QueueWaiter> woken = state_->take_all(state_->senders);
    lock.unlock();
    state_->resume_all(std::move(woken));
    return item;
  }

  // Waits until an item is held or every sender has gone, taking nothing: a wait that may be
  // raced against others and abandoned without losing an item.
  boost::asio::awaitable<void> wait_ready() {
    const std::shared_ptr<detail::QueueState<T>> kept = state_;
    detail::QueueState<T>& state = *kept;
    co_await state.wait(true, [&state] { return state.receiver_ready(); });
  }

  // True once every sender has gone and no item is left.
  bool finished() const {
    std::lock_guard lock(state_->mu);
    return state_->senders_gone && state_->items.empty();
  }

 private:
  friend QueueEnds<T> make_bounded_queue<T>(size_t capacity);
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (state_)
      std::exchange(state_, nullptr)->close_receiving();
  }
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
struct QueueEnds {
  QueueSender<T> sender;
  QueueReceiver<T> receiver;
};

// A queue holding at most `capacity` items (at least 1).
template <class T>
QueueEnds<T> make_bounded_queue(size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
  return QueueEnds<T>{
      QueueSender<T>(std::make_shared<detail::QueueSenderToken<T>>(state)),
      QueueReceiver<T>(state),
  };
}

}  // namespace qz
