#include "base/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>

#include "base/wake_signal.h"

namespace qz {
namespace {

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
  held.wait();
  runtime.spawn_blocking([&] { blocking_name.set_value(thread_name()); });
  EXPECT_EQ(blocking_name.get_future().get(), "qz-blocking");
  EXPECT_EQ(worker_name.get_future().get(), "qz-worker");
  release.set_value();
}

TEST(Runtime, AThrowingTaskLeavesItsThreadServing) {
  std::promise<void> ran;
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { ran.set_value(); });
  ran.get_future().get();
}

TEST(Runtime, RunBlockingGivesTheValueOrTheRuntimesTextOfAFailure) {
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
  EXPECT_EQ(run_blocking<std::string>(runtime, [] { return thread_name(); }),
            Result<std::string>("qz-blocking"));
  EXPECT_EQ(run_blocking<int>(runtime, []() -> int { throw std::runtime_error("boom"); }),
            Result<int>(fail("task failed: boom")));
  EXPECT_EQ(run_blocking<int>(runtime, []() -> int { throw 7; }),
            Result<int>(fail("task failed: unknown exception")));
  runtime.shutdown();
  EXPECT_EQ(run_blocking<int>(runtime, [] { return 1; }), Result<int>(fail("task was cancelled")));
}

TEST(Runtime, CoroutineTaskWaitsOnATimer) {
  std::promise<bool> fired;
  Runtime runtime;
  auto handle = runtime.spawn_async([&]() -> boost::asio::awaitable<void> {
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
    waiting.set_value();
    try {
      co_await timer.async_wait(boost::asio::use_awaitable);
      ended.set_value("fired");
    } catch (const boost::system::system_error& error) {
      ended.set_value(error.code() == boost::asio::error::operation_aborted ? "aborted" : "other");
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
  bool finished_task_ran = false;
  bool late_ran = false;
  auto runtime = std::make_unique<Runtime>();
  auto handle = runtime->spawn_async([&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::hours(1));
    waiting.set_value();
    co_await timer.async_wait(boost::asio::use_awaitable);
  });
  waiting.get_future().get();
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
  EXPECT_TRUE(late.finished());
  runtime.reset();  // a second shutdown, from the destructor, does nothing
  EXPECT_FALSE(late_ran);
  EXPECT_TRUE(finished_task_ran);
}

TEST(WakeSignal, APermitWaitsForTheNextWaitAndPermitsDoNotAddUp) {
  WakeSignal signal;
  signal.notify_one();
  signal.notify_one();
  EXPECT_TRUE(signal.wait_for(std::chrono::milliseconds(0)));
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(0)));
}

TEST(WakeSignal, NotifyWakesAWaitingThread) {
  WakeSignal signal;
  std::promise<bool> woken;
  Runtime runtime;
  runtime.spawn([&] { woken.set_value(signal.wait_for(std::chrono::hours(1))); });
  signal.notify_one();
  EXPECT_TRUE(woken.get_future().get());
}

}  // namespace
}  // namespace qz
