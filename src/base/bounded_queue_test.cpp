#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <future>
#include <string>
#include <vector>

#include "base/runtime.h"

namespace qz {
namespace {

using boost::asio::awaitable;

// Runs `body` as a coroutine task and gives a future of its end.
template <class F>
std::future<void> run_task(Runtime& runtime, F body, std::optional<TaskHandle>* handle = nullptr) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  TaskHandle task =
      runtime.spawn_async([body = std::move(body), done]() mutable -> awaitable<void> {
        try {
          co_await body();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
  if (handle)
    *handle = task;
  return ended;
}

TEST(BoundedQueue, ASendBeyondTheCapacityWaitsForAReceiveWithoutHoldingAWorker) {
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
  auto [sender, receiver] = make_bounded_queue<int>(2);
  std::promise<void> two_sent;
  std::promise<bool> third_sent;
  std::future<void> senders = run_task(runtime, [&, sender = sender]() -> awaitable<void> {
    EXPECT_TRUE(co_await sender.send(1));
    EXPECT_TRUE(co_await sender.send(2));
    two_sent.set_value();
    third_sent.set_value(co_await sender.send(3));
  });
  two_sent.get_future().get();
  // The only worker is free while the third send waits: a plain task runs.
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  ran.get_future().get();
  std::future<bool> third = third_sent.get_future();
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_TRUE(third.get());
  senders.get();
  EXPECT_EQ(receiver.try_receive(), 2);
  EXPECT_EQ(receiver.try_receive(), 3);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  EXPECT_FALSE(sender.try_send(4) && sender.try_send(5) && sender.try_send(6));
}

TEST(BoundedQueue, TheLastSenderGoingClosesTheQueueAfterItsItems) {
  Runtime runtime;
  auto ends = make_bounded_queue<std::string>(4);
  std::promise<std::vector<std::optional<std::string>>> got;
  std::promise<void> waiting;
  std::future<void> receiving = run_task(runtime, [&]() -> awaitable<void> {
    std::vector<std::optional<std::string>> items;
    waiting.set_value();
    for (;;) {
      items.push_back(co_await ends.receiver.receive());
      if (!items.back())
        break;
    }
    got.set_value(std::move(items));
  });
  waiting.get_future().get();
  {
    const QueueSender<std::string> copy = ends.sender;
    EXPECT_TRUE(copy.try_send("a"));
  }
  EXPECT_TRUE(ends.sender.try_send("b"));
  std::future<std::vector<std::optional<std::string>>> items = got.get_future();
  EXPECT_EQ(items.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "a sender is left: the receiver still waits";
  { auto gone = std::move(ends.sender); }
  EXPECT_EQ(items.get(), (std::vector<std::optional<std::string>>{"a", "b", std::nullopt}));
  receiving.get();
}

TEST(BoundedQueue, TheReceiverGoingEndsAWaitingSendAndRefusesLaterOnes) {
  Runtime runtime;
  auto ends = make_bounded_queue<int>(1);
  ASSERT_TRUE(ends.sender.try_send(1));
  std::promise<void> waiting;
  std::promise<bool> answer;
  std::future<void> sending = run_task(runtime, [&, sender = ends.sender]() -> awaitable<void> {
    waiting.set_value();
    answer.set_value(co_await sender.send(2));
  });
  waiting.get_future().get();
  { auto gone = std::move(ends.receiver); }
  EXPECT_FALSE(answer.get_future().get());
  sending.get();
  EXPECT_FALSE(ends.sender.try_send(3));
}

TEST(BoundedQueue, ACancelledWaitEndsTheTaskAndTakesNothing) {
  Runtime runtime;
  auto [sender, receiver] = make_bounded_queue<int>(1);
  std::optional<TaskHandle> handle;
  std::promise<void> waiting;
  std::future<void> task = run_task(
      runtime,
      [&]() -> awaitable<void> {
        waiting.set_value();
        co_await receiver.wait_ready();
      },
      &handle);
  waiting.get_future().get();
  handle->cancel();
  try {
    task.get();
    ADD_FAILURE() << "the wait ended without the cancellation";
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
  }
  ASSERT_TRUE(sender.try_send(7));
  EXPECT_EQ(receiver.try_receive(), 7);
}

}  // namespace
}  // namespace qz
