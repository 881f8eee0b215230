// The asynchronous runtime on Boost.Asio: the worker threads that run command tasks and the
// long-lived tasks, a separate pool for blocking work (bulk downloads, file walks, report
// building), timers, cancellation of coroutine tasks, and a clean shutdown.
//
// - `spawn` runs a function on a worker thread. Tasks run concurrently and in no set order.
// - `spawn_blocking` runs a function on the blocking pool, so long blocking work never holds
//   back the workers. `run_blocking` (below) does so and waits for the function's answer, blocking
//   the calling thread or, in a coroutine task, only the task.
// - `spawn_async` runs a coroutine (boost::asio::awaitable<void>) on the workers, on a strand of
//   its own, and gives a TaskHandle that can cancel it: the operation the coroutine awaits (a
//   timer, a socket read) ends with boost::asio::error::operation_aborted, and so does every
//   later one it starts. A coroutine that ends through cancellation ends quietly.
// - Timers: boost::asio::steady_timer on `executor()`, awaited in a coroutine.
// - `shutdown` (also run by the destructor) cancels every coroutine task still running, lets
//   the queued and running function tasks finish, and joins every thread. `shutting_down()`
//   turns true when it starts: long function tasks poll it (an HTTP request's `cancelled`) to
//   end early. Work handed over after shutdown has begun is dropped without running.
//
// A task that throws does not take its thread down: the exception's text goes to standard error
// ("task failed: ...") and the thread goes on with the next task.
//
// The runtime's texts for a task that gives no answer, as `run_blocking` answers them:
//   "task failed: <the exception's text>"        it threw
//   "task dropped: the runtime is shutting down"  it was handed over once shutdown had begun
//
// Threads: every member may be called from any thread, except `shutdown` and the destructor,
// which must not run on one of the runtime's own threads.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/parked_wait.h"
#include "base/result.h"
#include "base/task_handle.h"

namespace qz {

inline constexpr std::string_view kTaskFailedPrefix = "task failed: ";
inline constexpr std::string_view kTaskDropped = "task dropped: the runtime is shutting down";

class Runtime {
 public:
  struct Options {
    // Worker threads; 0 picks the number of processors, at least 2.
    size_t workers = 0;
    // Threads of the blocking pool; 0 picks twice the number of processors, at least 4.
    size_t blocking_threads = 0;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  TaskHandle spawn_async(std::function<boost::asio::awaitable<void>()> task);

  // The workers' executor, for timers and the I/O objects of coroutine tasks.
  boost::asio::any_io_executor executor();

  bool shutting_down() const { return shutting_down_.load(); }
  void shutdown();

 private:
  struct Pool {
    Pool(std::string_view thread_name, size_t threads);
    void join();
    boost::asio::io_context context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
  };

  void forget(const detail::AsyncTask* task);

  std::atomic<bool> shutting_down_{false};
  std::mutex mu_;  // guards live_
  std::vector<std::shared_ptr<detail::AsyncTask>> live_;
  std::mutex shutdown_mu_;  // one shutdown at a time; guards joined_
  bool joined_ = false;
  Pool workers_;
  Pool blocking_;
};

// The process's runtime, made on first use: every command task and long-lived task of the
// launcher runs here. The application shuts it down when its event loop has ended.
Runtime& process_runtime();

namespace detail {
template <class T>
struct BlockingAnswer {
  using type = Result<T>;
};
template <class T>
struct BlockingAnswer<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// What `run_blocking` answers for a function giving T: Result<T>, or T itself when T is a Result.
template <class F>
using BlockingAnswer = typename detail::BlockingAnswer<std::invoke_result_t<F&>>::type;

// Runs `work` on `runtime`'s blocking pool and waits for its answer, blocking the calling thread:
// how a task makes a call that must run on the blocking pool, never on a worker (one that waits
// for another thread's callback, say). A Result that `work` gives is answered as it is. When the
// task gives no answer, the runtime's text is: kTaskFailedPrefix and the exception's text when
// `work` threw, kTaskDropped when the runtime was shutting down and dropped the task unrun.
//
// Never call it from the blocking pool itself: with every pool thread waiting, nothing would run
// the work they wait for.
template <class F>
BlockingAnswer<F> run_blocking(Runtime& runtime, F work) {
  using Answer = BlockingAnswer<F>;
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  // The task holds the only reference: dropped unrun, it takes the promise with it, and the wait
  // below ends with a broken promise.
  runtime.spawn_blocking([promise = std::move(promise), work = std::move(work)]() mutable {
    try {
      promise->set_value(Answer(work()));
    } catch (const std::exception& error) {
      promise->set_value(fail(std::string(kTaskFailedPrefix) + error.what()));
    } catch (...) {
      promise->set_value(fail(std::string(kTaskFailedPrefix) + "unknown exception"));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string(kTaskDropped));
  }
}

// The same in a coroutine task, which waits without blocking its worker:
//   Result<Token> token = co_await run_blocking(runtime, get_token, boost::asio::use_awaitable);
// `work` runs on the blocking pool, and the task resumes on its own strand with the answer. When
// the task is cancelled meanwhile, it resumes at once and ends with
// boost::asio::error::operation_aborted; `work` runs on, and its late answer is dropped.
namespace detail {
// The coroutine of the awaitable `run_blocking`; it takes its work already wrapped, so the caller's
// function object is never a parameter of a coroutine.
template <class Answer>
boost::asio::awaitable<Answer> await_blocking(Runtime& runtime,
                                              std::shared_ptr<std::function<Answer()>> work) {
  struct Shared {
    std::shared_ptr<ParkedWait> parked;
    std::mutex mu;
    std::optional<Answer> answer;
  };
  auto shared = std::make_shared<Shared>();
  shared->parked = std::make_shared<ParkedWait>(co_await boost::asio::this_coro::executor);
  // Wakes the task when the work has answered, or when it is dropped unrun (a shutdown).
  struct Waker {
    explicit Waker(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    ~Waker() { shared->parked->wake(); }
    std::shared_ptr<Shared> shared;
  };
  auto waker = std::make_shared<Waker>(shared);
  runtime.spawn_blocking([waker = std::move(waker), work = std::move(work)] {
    Answer answer = [&]() -> Answer {
      try {
        return (*work)();
      } catch (const std::exception& error) {
        return fail(std::string(kTaskFailedPrefix) + error.what());
      } catch (...) {
        return fail(std::string(kTaskFailedPrefix) + "unknown exception");
      }
    }();
    std::lock_guard lock(waker->shared->mu);
    waker->shared->answer = std::move(answer);
  });
  co_await shared->parked->wait();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  std::lock_guard lock(shared->mu);
  if (!shared->answer)
    co_return fail(std::string(kTaskDropped));
  co_return std::move(*shared->answer);
}
}  // namespace detail

template <class F>
boost::asio::awaitable<BlockingAnswer<F>> run_blocking(Runtime& runtime,
                                                       F work,
                                                       boost::asio::use_awaitable_t<>) {
  using Answer = BlockingAnswer<F>;
  return detail::await_blocking<Answer>(
      runtime, std::make_shared<std::function<Answer()>>(
                   [work = std::move(work)]() mutable -> Answer { return Answer(work()); }));
}

}  // namespace qz
