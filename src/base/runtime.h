// The asynchronous runtime on Boost.Asio: the worker threads that run command tasks and the
// long-lived tasks, a separate pool for blocking work (bulk downloads, file walks, report
// building), timers, cancellation of coroutine tasks, and a clean shutdown.
//
// - `spawn` runs a function on a worker thread. Tasks run concurrently and in no set order.
// - `spawn_blocking` runs a function on the blocking pool, so long blocking work never holds
//   back the workers.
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
// `run_blocking` hands a function to the blocking pool and waits for its value: for a command
// task that must do long blocking work (a walk of a game directory) without holding a worker.
//
// Threads: every member may be called from any thread, except `shutdown` and the destructor,
// which must not run on one of the runtime's own threads.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/task_handle.h"

namespace qz {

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

// The texts of a blocking task that gave no value: it threw, or the runtime dropped it unrun.
inline constexpr std::string_view kTaskFailedPrefix = "task failed: ";
inline constexpr std::string_view kTaskCancelled = "task was cancelled";

// Runs `fn` on `runtime`'s blocking pool and waits for what it returns. Fails with "task failed:
// {what}" when `fn` throws, and with "task was cancelled" when the runtime is shutting down and
// drops it. Never call it on a blocking-pool thread: every one could end up waiting.
template <class T>
Result<T> run_blocking(Runtime& runtime, std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> value = promise->get_future();
  // The task holds the only reference: dropped unrun, it breaks the promise.
  runtime.spawn_blocking([promise = std::move(promise), fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return value.get();
  } catch (const std::future_error& error) {
    if (error.code() == std::future_errc::broken_promise)  // dropped unrun
      return fail(std::string(kTaskCancelled));
    return fail(std::string(kTaskFailedPrefix) + error.what());
  } catch (const std::exception& error) {
    return fail(std::string(kTaskFailedPrefix) + error.what());
  } catch (...) {
    return fail(std::string(kTaskFailedPrefix) + "unknown exception");
  }
}

// The process's runtime, made on first use: every command task and long-lived task of the
// launcher runs here. The application shuts it down when its event loop has ended.
Runtime& process_runtime();

}  // namespace qz
