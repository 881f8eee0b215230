/*
 * Checks Runtime, both forms of run_blocking and WakeSignal with real threads. Tasks report back
 * through promises, and the test thread waits on the futures, so the order comes from events and
 * not from sleeps. Waits of an hour stand for waits that must be ended by a cancel, a shutdown or
 * a notification. For coroutines that give a value, run_task wraps the body in a coroutine task
 * and turns its answer into a future.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/wake_signal.h"

namespace qz {
namespace {

// Linux limits a thread name to 16 bytes with its terminating null, so the buffer holds any name
// in full.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, FunctionTasksRunOnWorkersAndBlockingWorkOnItsOwnPool) {
  // Both workers held: blocking work must still run, on its own pool.
  std::latch held(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::string> worker_name;
  std::promise<std::string> blocking_name;
  Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1});  // joined first
  runtime.spawn([&] {
    worker_name.set_value(thread_name());
    held.count_down();
    released.wait();
  });
  runtime.spawn([&] {
    held.count_down();
    released.wait();
  });
  // Returns once each of the two tasks occupies a worker, so from here on no worker is free to
  // take the blocking work.
  held.wait();
  runtime.spawn_blocking([&] { blocking_name.set_value(thread_name()); });
  // Asked for before the release: if blocking work needed a worker, this would never return.
  EXPECT_EQ(blocking_name.get_future().get(), "qz-blocking");
  EXPECT_EQ(worker_name.get_future().get(), "qz-worker");
  // Both workers wait on this, and the runtime's destructor could not join them without it.
  release.set_value();
}

TEST(Runtime, AThrowingTaskLeavesItsThreadServing) {
  std::promise<void> ran;
  // With a single worker both tasks run on the same thread, so the second one proves that its run
  // loop went on after the exception.
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { ran.set_value(); });
  ran.get_future().get();
}

TEST(Runtime, CoroutineTaskWaitsOnATimer) {
  std::promise<bool> fired;
  Runtime runtime;
  auto handle = runtime.spawn_async([&]() -> boost::asio::awaitable<void> {
    // The coroutine's executor is the task's strand, so the timer completes there too.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    fired.set_value(true);
  });
  EXPECT_TRUE(fired.get_future().get());
}

// A task that would wait an hour, ended by cancel: its wait ends with operation_aborted.
TEST(Runtime, CancelEndsTheWaitOfACoroutineTask) {
  std::promise<void> waiting;
  std::promise<std::string> ended;
  Runtime runtime;
  auto handle = runtime.spawn_async([&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::hours(1));
    // Set while the coroutine occupies its strand. The cancel is posted to that strand, so it
    // cannot run before the coroutine has suspended in the timer's wait.
    waiting.set_value();
    try {
      co_await timer.async_wait(boost::asio::use_awaitable);
      ended.set_value("fired");
    } catch (const boost::system::system_error& error) {
      ended.set_value(error.code() == boost::asio::error::operation_aborted ? "aborted" : "other");
      // Thrown on, so that the task itself ends with operation_aborted, the one error that the
      // runtime does not report.
      throw;
    }
  });
  waiting.get_future().get();
  EXPECT_FALSE(handle.finished());
  handle.cancel();
  EXPECT_EQ(ended.get_future().get(), "aborted");
  handle.cancel();  // again: nothing happens
}

TEST(Runtime, ShutdownCancelsCoroutinesJoinsAndDropsLaterWork) {
  std::promise<void> waiting;
  // Plain bools are enough: they are read after shutdown has joined the threads, which orders any
  // write by a task before the reads.
  bool finished_task_ran = false;
  bool late_ran = false;
  // Held by pointer so that the destructor can be run in the middle of the test.
  auto runtime = std::make_unique<Runtime>();
  auto handle = runtime->spawn_async([&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::hours(1));
    waiting.set_value();
    co_await timer.async_wait(boost::asio::use_awaitable);
  });
  waiting.get_future().get();
  // Queued before shutdown begins, so it must still run, unlike the work handed over further down.
  runtime->spawn([&] { finished_task_ran = true; });
  runtime->shutdown();
  EXPECT_TRUE(runtime->shutting_down());
  EXPECT_TRUE(handle.finished());

  runtime->spawn([&] { late_ran = true; });
  runtime->spawn_blocking([&] { late_ran = true; });
  auto late = runtime->spawn_async([&]() -> boost::asio::awaitable<void> {
    late_ran = true;
    co_return;
  });
  // Refused work gives a handle without a task, which counts as finished.
  EXPECT_TRUE(late.finished());
  runtime.reset();  // a second shutdown, from the destructor, does nothing
  EXPECT_FALSE(late_ran);
  EXPECT_TRUE(finished_task_ran);
}

// Called from a worker, as a command task calls it, with the only worker busy waiting.
TEST(RunBlocking, AnswersWhatTheWorkGaveOnTheBlockingPool) {
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
  // Makes the call on the only worker and waits here for what it gives. Since that worker is
  // blocked meanwhile, the work can only be done by the blocking pool.
  auto on_worker = [&](auto call) {
    std::promise<decltype(call())> answer;
    runtime.spawn([&] { answer.set_value(call()); });
    return answer.get_future().get();
  };

  EXPECT_EQ(on_worker([&] { return run_blocking(runtime, [] { return thread_name(); }); }),
            Result<std::string>("qz-blocking"));
  EXPECT_EQ(on_worker([&] { return run_blocking(runtime, [] { return uint64_t{7}; }); }),
            Result<uint64_t>(7));
  // A Result is answered as it is, not wrapped in another.
  EXPECT_EQ(on_worker([&] {
              return run_blocking(runtime, []() -> Result<int> { return fail("refused"); });
            }),
            Result<int>(fail("refused")));
  EXPECT_EQ(on_worker([&] {
              // The return type is spelled out because a body that only throws would be deduced as
              // void.
              return run_blocking(runtime, []() -> int { throw std::runtime_error("boom"); });
            }),
            Result<int>(fail("task failed: boom")));
}

TEST(RunBlocking, WorkHandedOverDuringShutdownIsDroppedWithTheRuntimesText) {
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
  // No thread is left after this, so work that was queued and not dropped would leave run_blocking
  // waiting forever.
  runtime.shutdown();
  bool ran = false;
  EXPECT_EQ(run_blocking(runtime,
                         [&] {
                           ran = true;
                           return 1;
                         }),
            Result<int>(fail("task dropped: the runtime is shutting down")));
  EXPECT_FALSE(ran);
}

TEST(WakeSignal, APermitWaitsForTheNextWaitAndPermitsDoNotAddUp) {
  WakeSignal signal;
  signal.notify_one();
  signal.notify_one();
  // A zero timeout only asks whether a permit is there and takes it if so: the two notifications
  // left one, so the second call finds none.
  EXPECT_TRUE(signal.wait_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(0)));
}

// Runs `body` as a coroutine task of `runtime` and gives what it answers.
template <class T>
std::future<T> run_task(Runtime& runtime,
                        std::function<boost::asio::awaitable<T>()> body,
                        std::optional<TaskHandle>* handle = nullptr) {
  // Shared because std::function needs a closure that can be copied, and a promise can only be
  // moved.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  // The body is awaited inside this task, so cancelling the handle reaches whatever the body waits
  // for. If the body throws, the promise is never set and the future gives a broken promise; the
  // bodies that are cancelled below catch the error and answer with a value.
  TaskHandle task = runtime.spawn_async(
      [promise, body]() -> boost::asio::awaitable<void> { promise->set_value(co_await body()); });
  if (handle != nullptr)
    *handle = task;
  return answer;
}

TEST(WakeSignal, AnAwaitedWaitTakesTheOnePermitAndTheNextOneWaits) {
  Runtime runtime;
  WakeSignal signal;
  signal.notify_one();
  signal.notify_one();
  auto first = run_task<bool>(runtime, [&]() -> boost::asio::awaitable<bool> {
    co_await signal.wait();
    co_return true;
  });
  EXPECT_TRUE(first.get());
  std::optional<TaskHandle> waiting;
  auto second = run_task<bool>(
      runtime,
      [&]() -> boost::asio::awaitable<bool> {
        co_await signal.wait();
        co_return true;
      },
      &waiting);
  // False whether or not the second task has begun to wait, since the first one used up the only
  // permit.
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(0))) << "no permit was left";
  // If the second task is not waiting yet, the permit stays for it, so its wait ends either way.
  signal.notify_one();
  EXPECT_TRUE(second.get()) << "the notification woke the awaiting task";
}

TEST(WakeSignal, ACancelledWaitTakesNoPermit) {
  Runtime runtime;
  WakeSignal signal;
  // Repeated so that the race falls out in different ways.
  for (int round = 0; round < 50; ++round) {
    std::optional<TaskHandle> task;
    std::promise<void> parked;
    auto ended = run_task<bool>(
        runtime,
        [&]() -> boost::asio::awaitable<bool> {
          // Set just before the wait, so the notification may come before it, during it or
          // together with the cancel.
          parked.set_value();
          try {
            co_await signal.wait();
          } catch (const boost::system::system_error& error) {
            // EXPECT and not ASSERT, which leaves through a plain return that a coroutine does not
            // allow.
            EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
            co_return false;
          }
          co_return true;
        },
        &task);
    parked.get_future().get();
    // The notification and the cancel race; either way exactly one permit is left or used.
    signal.notify_one();
    task->cancel();
    const bool woken = ended.get();
    // A woken task has used the permit, so none may be found. After a cancelled wait it must still
    // be there, and this call takes it, so the next round starts with none.
    EXPECT_EQ(signal.wait_for(std::chrono::milliseconds(0)), !woken) << "round " << round;
  }
}

TEST(RunBlocking, AnAwaitedCallRunsOnThePoolAndResumesOnItsTask) {
  Runtime runtime;
  auto answer =
      run_task<Result<std::string>>(runtime, [&]() -> boost::asio::awaitable<Result<std::string>> {
        Result<std::string> name = co_await run_blocking(
            runtime, [] { return thread_name(); }, boost::asio::use_awaitable);
        // After the await the coroutine is back on a worker, not on the pool thread that did the
        // work.
        EXPECT_EQ(thread_name(), "qz-worker");
        co_return name;
      });
  EXPECT_EQ(answer.get(), Result<std::string>("qz-blocking"));
  auto failed = run_task<Result<int>>(runtime, [&]() -> boost::asio::awaitable<Result<int>> {
    co_return co_await run_blocking(
        runtime, []() -> int { throw std::runtime_error("boom"); }, boost::asio::use_awaitable);
  });
  EXPECT_EQ(failed.get(), Result<int>(fail("task failed: boom")));
}

TEST(RunBlocking, ACancelResumesTheTaskAtOnceAndDropsTheLateAnswer) {
  Runtime runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::promise<bool> work_ended;
  std::optional<TaskHandle> task;
  auto ended = run_task<bool>(
      runtime,
      [&]() -> boost::asio::awaitable<bool> {
        try {
          co_await run_blocking(
              runtime,
              [&] {
                // Tells the test that the work is running on the pool, so the cancel below comes
                // in the middle of it and not before it was picked up.
                started.set_value();
                released.wait();
                work_ended.set_value(true);
                return 1;
              },
              boost::asio::use_awaitable);
        } catch (const boost::system::system_error& error) {
          co_return error.code() == boost::asio::error::operation_aborted;
        }
        co_return false;
      },
      &task);
  started.get_future().get();
  task->cancel();
  // The work is still held by `released` here, so this answer can come only from the cancel.
  EXPECT_TRUE(ended.get()) << "resumed while the work still runs";
  // Lets the pool thread go on; the runtime could not join it otherwise.
  release.set_value();
  // The cancel ended only the task's wait: the work itself still runs to its end.
  EXPECT_TRUE(work_ended.get_future().get());
}

TEST(WakeSignal, NotifyWakesAWaitingThread) {
  WakeSignal signal;
  std::promise<bool> woken;
  Runtime runtime;
  // The limit of an hour means that true comes from the notification and not from the time running
  // out. If the notification comes before the wait, its permit is kept and the result is the same.
  runtime.spawn([&] { woken.set_value(signal.wait_for(std::chrono::hours(1))); });
  signal.notify_one();
  EXPECT_TRUE(woken.get_future().get());
}

}  // namespace
}  // namespace qz
