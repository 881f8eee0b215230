// A sequence on the runtime's workers: the tasks posted to one sequence run one at a time, in the
// order they were posted, each on some worker thread; different sequences run side by side. A
// subsystem keeps serial state on a sequence instead of a thread of its own (one token refresh at
// a time, one sign-in callback at a time, the game session), and the header that declares such
// state names the sequence that owns it, as framework/gtk/core.h names the main thread.
//
// - `post` queues a task; it returns at once. Work posted once the runtime has begun shutting
//   down is dropped without running, as with `Runtime::spawn`.
// - `runs_here` tells whether the calling thread is running a task of this sequence: owners of
//   serial state check it.
// - `run` is for coroutines (`Runtime::spawn_async`): `co_await sequence.run(work)` runs `work` on
//   the sequence and resumes the coroutine on its own executor, off the sequence, with `work`'s
//   result, or with its exception.
//
// Command bodies run on the same workers. A body never blocks a worker waiting for a sequence
// (with every worker waiting, nothing would run): it awaits `run` from a coroutine, or the serial
// work takes a plain lock instead.
//
// A task that throws is reported like a runtime task ("task failed: ...") and the sequence goes on
// with the next one.
//
// Threads: every member may be called from any thread. Copies are the same sequence. A sequence
// must not outlive its runtime.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/runtime.h"

namespace qz {

class Sequence {
 public:
  explicit Sequence(Runtime& runtime);

  void post(std::function<void()> task) const;
  bool runs_here() const;

  // Runs `work` on the sequence; the awaiting coroutine resumes on its own executor once the
  // sequence has let go, with `work`'s result (default-constructible) or its exception.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run(F work) const {
    using R = std::invoke_result_t<F&>;
    auto on_sequence = [work = std::move(work)]() mutable -> boost::asio::awaitable<R> {
      if constexpr (std::is_void_v<R>) {
        work();
        co_return;
      } else {
        co_return work();
      }
    };
    // The answer comes back while the sequence's task is still on the stack; the hop to the
    // coroutine's own executor lets the sequence go before the coroutine goes on.
    auto answer = co_await boost::asio::co_spawn(strand_, std::move(on_sequence),
                                                 boost::asio::as_tuple(boost::asio::use_awaitable));
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    if (std::get<0>(answer))
      std::rethrow_exception(std::get<0>(answer));
    if constexpr (!std::is_void_v<R>)
      co_return std::move(std::get<1>(answer));
  }

  // The sequence's executor, for the timers and I/O objects of work that runs on it.
  const boost::asio::strand<boost::asio::any_io_executor>& executor() const { return strand_; }

 private:
  Runtime* runtime_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
};

}  // namespace qz
