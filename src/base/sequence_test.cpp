/*
 * Checks four promises of a Sequence: tasks run one at a time in each poster's order, separate
 * sequences run in parallel, a coroutine can await work on one, and it outlives a throwing task
 * but drops work posted after shutdown. Each test builds its own Runtime first and the sequences
 * over it second, so the sequences are destroyed first. Tasks report through atomics, latches and
 * promises captured by reference, which the test thread waits on before it judges the results.
 */
#include "base/sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

TEST(Sequence, TasksFromManyThreadsRunOneAtATimeInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1250;  // 10,000 tasks in all
  Runtime runtime({.workers = 4, .blocking_threads = 1});
  Sequence sequence(runtime);

  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::atomic<int> off_sequence{0};
  // Has no lock of its own: tasks may append to it only because the sequence keeps them from
  // overlapping, and the test reads it only after all_ran has opened.
  std::vector<std::pair<int, int>> ran;  // (posting thread, its task number), in running order
  ran.reserve(kThreads * kPerThread);
  std::latch all_ran(kThreads * kPerThread);

  std::vector<std::thread> posters;
  // Holds the posters back until all eight threads exist, so that their posts compete.
  std::latch go(1);
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      go.wait();
      for (int i = 0; i < kPerThread; ++i) {
        sequence.post([&, t, i] {
          const int now = ++in_flight;
          int most = most_in_flight.load();
          // Raises the maximum without a lock: a failed exchange reloads `most`, and the loop ends
          // once this task's count is stored or a count at least as high is already there.
          while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
          }
          if (!sequence.runs_here())
            ++off_sequence;
          ran.emplace_back(t, i);
          std::this_thread::yield();  // give an overlapping task the chance to show
          --in_flight;
          all_ran.count_down();
        });
      }
    });
  }
  go.count_down();
  for (auto& poster : posters)
    poster.join();
  // Joining the posters shows only that everything was posted; this waits until everything has
  // run.
  all_ran.wait();

  EXPECT_EQ(most_in_flight.load(), 1);
  EXPECT_EQ(off_sequence.load(), 0);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
  // The task number due next from each thread. Setting it to i + 1 after a mismatch reports a gap
  // once: 0, 1, 3, 4 fails at 3 but not at 4.
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : ran) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(Sequence, TwoSequencesRunSideBySide) {
  Runtime runtime({.workers = 2, .blocking_threads = 1});
  Sequence first(runtime);
  Sequence second(runtime);
  // Each task waits for the other to have started: only sequences that run in parallel finish.
  std::promise<void> first_started, second_started;
  std::promise<bool> first_saw, second_saw;
  first.post([&] {
    first_started.set_value();
    // The limit turns a lack of parallelism into a failed expectation instead of a hang: the task
    // that runs first would wait ten seconds and report false.
    first_saw.set_value(second_started.get_future().wait_for(10s) == std::future_status::ready);
  });
  second.post([&] {
    second_started.set_value();
    second_saw.set_value(first_started.get_future().wait_for(10s) == std::future_status::ready);
  });
  EXPECT_TRUE(first_saw.get_future().get());
  EXPECT_TRUE(second_saw.get_future().get());
}

TEST(Sequence, ACoroutineAwaitsWorkOnTheSequenceAndResumesOffIt) {
  Runtime runtime({.workers = 2, .blocking_threads = 1});
  Sequence sequence(runtime);
  EXPECT_FALSE(sequence.runs_here());

  struct Seen {
    int result = 0;
    bool work_on_sequence = false;
    bool resumed_off_sequence = false;
    std::string failure;
  };
  std::promise<Seen> done;
  runtime.spawn_async([&]() -> boost::asio::awaitable<void> {
    Seen seen;
    // The coroutine is suspended while the work runs, so the references to `seen` in its frame
    // stay valid.
    seen.result = co_await sequence.run([&] {
      seen.work_on_sequence = sequence.runs_here();
      return 42;
    });
    seen.resumed_off_sequence = !sequence.runs_here();
    try {
      co_await sequence.run([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& error) {
      seen.failure = error.what();
    }
    done.set_value(seen);
  });
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  const Seen seen = answer.get();
  EXPECT_EQ(seen.result, 42);
  EXPECT_TRUE(seen.work_on_sequence);
  EXPECT_TRUE(seen.resumed_off_sequence);
  EXPECT_EQ(seen.failure, "refused");
}

TEST(Sequence, GoesOnAfterATaskThrowsAndDropsWorkAfterShutdown) {
  Runtime runtime({.workers = 2, .blocking_threads = 1});
  Sequence sequence(runtime);
  std::promise<void> after;
  sequence.post([] { throw std::runtime_error("a broken task"); });
  // Reached only if the exception of the task before it did not stop the sequence.
  sequence.post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);

  runtime.shutdown();
  bool ran = false;
  sequence.post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qz
