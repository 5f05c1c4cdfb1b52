// Guarded values and the task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/task_pool.h"

namespace {

TEST(Guarded, CopyIsIndependentOfLaterChanges) {
  base::Guarded<std::vector<int>> g(std::vector<int>{1, 2});
  std::vector<int> copy = g.copy();
  g.lock()->push_back(3);
  EXPECT_EQ(copy, (std::vector<int>{1, 2}));
  EXPECT_EQ(g.copy(), (std::vector<int>{1, 2, 3}));
  g.set({7});
  EXPECT_EQ(g.copy(), std::vector<int>{7});
}

// Lost updates would show as a total below 4 x 10000.
TEST(Guarded, LockGivesExclusiveAccess) {
  base::Guarded<long> g(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto v = g.lock();
        *v = *v + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g.copy(), 40000);
}

// Tasks may block each other; the pool must grow past its minimum or these
// tasks wait for each other forever.
TEST(TaskPool, GrowsWhenEveryWorkerIsBusy) {
  base::TaskPool pool(1);
  constexpr int n = 6;
  std::latch all_running(n);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < n; ++i)
    pool.spawn([&] {
      all_running.arrive_and_wait();
      if (++finished == n) done.set_value();
    });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(TaskPool, AFailingTaskDoesNotStopTheNextOne) {
  base::TaskPool pool(1);
  pool.spawn([] { throw std::runtime_error("boom"); });
  std::promise<std::thread::id> ran;
  pool.spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(TaskPool, SharedPoolRunsTasks) {
  std::promise<int> p;
  base::TaskPool::shared().spawn([&] { p.set_value(42); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

}  // namespace
