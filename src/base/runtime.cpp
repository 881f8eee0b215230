// The asynchronous runtime: two io_contexts (workers, blocking pool) each run by its own threads.
#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <exception>
#include <string>

namespace qz {

namespace detail {

// What the runtime and a TaskHandle share about one coroutine. The signal has no locking of its
// own, so the strand keeps a cancel from running at the same time as the coroutine.
struct AsyncTask {
  explicit AsyncTask(boost::asio::io_context& context)
      : strand(boost::asio::make_strand(context)) {}
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  // Emitted only on the strand, where the coroutine runs.
  boost::asio::cancellation_signal signal;
};

}  // namespace detail

namespace {

void report_failure(std::string_view what) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(kTaskFailedPrefix.size()),
               kTaskFailedPrefix.data(), static_cast<int>(what.size()), what.data());
}

// The io_context's run loop, going on after a handler threw.
void run_context(boost::asio::io_context& context) {
  // run() returns normally when the context has run out of work. After an exception it may simply
  // be called again, without a restart.
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& error) {
      report_failure(error.what());
    } catch (...) {
      report_failure("unknown exception");
    }
  }
}

// With 8 processors the defaults are 8 workers and 16 blocking threads. hardware_concurrency may
// give 0, which counts as 1, and the minimum then decides.
size_t thread_count(size_t requested, size_t factor, size_t minimum) {
  if (requested != 0)
    return requested;
  return std::max<size_t>(minimum, factor * std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

// May be called from any thread. The posted handler holds a strong reference, so the signal lives
// until it is emitted; a task that is already gone is left alone.
void TaskHandle::cancel() const {
  auto task = task_.lock();
  if (!task)
    return;
  boost::asio::post(task->strand,
                    [task] { task->signal.emit(boost::asio::cancellation_type::terminal); });
}

// The work guard is in place before the first thread starts; without it run() would return at once
// on the empty queue and the thread would end.
Runtime::Pool::Pool(std::string_view thread_name, size_t threads)
    : work(boost::asio::make_work_guard(context)) {
  const std::string name(thread_name);
  for (size_t i = 0; i < threads; ++i) {
    this->threads.emplace_back([this, name] {
      pthread_setname_np(pthread_self(), name.c_str());
      run_context(context);
    });
  }
}

void Runtime::Pool::join() {
  // Without the guard, run() returns once the queued work is done; were it kept, the joins below
  // would wait forever.
  work.reset();
  for (auto& thread : threads) {
    if (thread.joinable())
      thread.join();
  }
}

Runtime::Runtime(Options options)
    : workers_("qz-worker", thread_count(options.workers, 1, 2)),
      blocking_("qz-blocking", thread_count(options.blocking_threads, 2, 4)) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  if (shutting_down_.load())
    return;
  boost::asio::post(workers_.context, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  if (shutting_down_.load())
    return;
  boost::asio::post(blocking_.context, std::move(task));
}

TaskHandle Runtime::spawn_async(std::function<boost::asio::awaitable<void>()> task) {
  auto state = std::make_shared<detail::AsyncTask>(workers_.context);
  {
    // The flag is tested and the task listed under the same lock that shutdown holds to set the
    // flag and copy live_. A task is therefore either refused here or among those that shutdown
    // cancels.
    std::lock_guard lock(mu_);
    if (shutting_down_.load())
      return TaskHandle(std::weak_ptr<detail::AsyncTask>());
    live_.push_back(state);
  }
  TaskHandle handle(state);
  // The runtime's references (live_ and this handler) are the only strong ones, so the task's
  // strand never outlives the runtime.
  auto on_end = [this, state](std::exception_ptr error) {
    forget(state.get());
    if (!error)
      return;
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
      if (failure.code() != boost::asio::error::operation_aborted)
        report_failure(failure.what());
    } catch (const std::exception& failure) {
      report_failure(failure.what());
    } catch (...) {
      report_failure("unknown exception");
    }
  };
  boost::asio::co_spawn(
      state->strand, std::move(task),
      boost::asio::bind_cancellation_slot(state->signal.slot(), std::move(on_end)));
  return handle;
}

boost::asio::any_io_executor Runtime::executor() {
  return workers_.context.get_executor();
}

void Runtime::forget(const detail::AsyncTask* task) {
  std::lock_guard lock(mu_);
  std::erase_if(live_, [task](const auto& live) { return live.get() == task; });
}

void Runtime::shutdown() {
  // Held to the end, so a second caller waits until the threads are joined and then returns
  // through joined_.
  std::lock_guard sequence(shutdown_mu_);
  if (joined_)
    return;
  // A copy, so that mu_ is free again before the joins: each ending task takes it in forget, and a
  // worker blocked there could never be joined.
  std::vector<std::shared_ptr<detail::AsyncTask>> live;
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    live = live_;
  }
  for (const auto& task : live)
    TaskHandle(task).cancel();
  live.clear();
  // The workers go first, while the blocking pool still runs: a task on a worker may be waiting
  // for an answer from work queued there.
  workers_.join();
  blocking_.join();
  joined_ = true;
}

Runtime& process_runtime() {
  static Runtime runtime;
  return runtime;
}

}  // namespace qz
