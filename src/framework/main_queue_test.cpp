/*
 * Checks the posting order, the number of wakes and the effect of closing, with four posting
 * threads in one case and a single thread in the others.
 */
#include "framework/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qz::framework {
namespace {

TEST(MainQueue, RunsTasksInPostOrderAndWakesOnlyWhenItTurnsNonEmpty) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([&] { ran.push_back(2); });
  EXPECT_EQ(wakes, 1);
  // A task posted while the queue runs waits for the next run.
  queue.post([&] {
    ran.push_back(3);
    queue.post([&] { ran.push_back(5); });
  });
  queue.post([&] { ran.push_back(4); });
  EXPECT_EQ(queue.run_pending(), 4u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  // The run empties the deque before its first task starts, so posting 5 finds it empty and wakes
  // a second time.
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_EQ(ran.back(), 5);
}

TEST(MainQueue, KeepsEachPostingThreadsOrder) {
  std::atomic<int> wakes{0};
  MainQueue queue([&] { ++wakes; });
  std::vector<std::pair<int, int>> ran;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 2500; ++i)
        queue.post([&ran, t, i] { ran.emplace_back(t, i); });
    });
  }
  size_t total = 0;
  // Drains while the posters still run; 4 threads with 2500 tasks each make 10000. Tasks run only
  // on this thread, so `ran` needs no lock.
  while (total < 10000)
    total += queue.run_pending();
  for (auto& poster : posters)
    poster.join();
  // next[t] is the index due from thread t. Threads may interleave freely, but a gap or swap
  // within one fails.
  std::vector<int> next(4, 0);
  for (auto [t, i] : ran)
    EXPECT_EQ(i, next[t]++);
}

TEST(MainQueue, DropsWhatIsQueuedWhenClosedAndEverythingAfter) {
  MainQueue queue(nullptr);
  int ran = 0;
  queue.post([&] { ++ran; });
  queue.close();
  queue.post([&] { ++ran; });
  EXPECT_EQ(queue.run_pending(), 0u);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace qz::framework
