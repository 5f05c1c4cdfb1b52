// Guarded values and the task pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <future>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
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

// A task that throws anything, not only a standard exception, is logged and
// the worker goes on: before, a thrown int ended the program.
TEST(TaskPool, ATaskThatThrowsAnythingIsLoggedAndTheWorkerGoesOn) {
  base::TaskPool pool(1, 1);
  testing::internal::CaptureStderr();
  pool.spawn([] { throw 7; });
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("task failed: unknown exception"),
            std::string::npos);
}

// A task's closure may own something whose destructor spawns more work: it is
// destroyed after the task ran and before the worker takes the pool's lock
// again (under the lock it deadlocked the worker).
TEST(TaskPool, AClosureWhoseDestructorSpawnsDoesNotDeadlock) {
  // Leaked when the test fails: a deadlocked pool can't be destroyed.
  auto* pool = new base::TaskPool(1, 1);
  std::promise<void> spawned_from_destructor;
  struct SpawnsWhenDestroyed {
    base::TaskPool* pool;
    std::promise<void>* done;
    ~SpawnsWhenDestroyed() {
      pool->spawn([done = done] { done->set_value(); });
    }
  };
  // The one worker waits, so the queued task's closure is the owner's last holder.
  std::promise<void> gate;
  pool->spawn([opened = gate.get_future().share()] { opened.wait(); });
  auto owner = std::make_shared<SpawnsWhenDestroyed>();
  owner->pool = pool;
  owner->done = &spawned_from_destructor;
  pool->spawn([owner] {});
  owner.reset();
  gate.set_value();
  ASSERT_EQ(spawned_from_destructor.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  delete pool;
}

// When no worker can be started, spawn says so and drops the task (logged);
// the pool works again once threads can be made.
TEST(TaskPool, ASpawnWithoutAWorkerIsRefusedAndLogged) {
  std::atomic<bool> refuse{true};
  base::TaskPool pool(0, 2, [&](std::function<void()> body) {
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  auto held = std::make_shared<int>(0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pool.spawn([held] {}));
  EXPECT_EQ(held.use_count(), 1);  // the refused closure is gone
  EXPECT_FALSE(pool.run_and_wait([] {}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("couldn't start a worker, task dropped"),
            std::string::npos);
  refuse = false;
  std::promise<void> ran;
  EXPECT_TRUE(pool.spawn([&] { ran.set_value(); }));
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(TaskPool, SharedPoolRunsTasks) {
  std::promise<int> p;
  base::TaskPool::shared().spawn([&] { p.set_value(42); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

// 600 announced files started 612 threads at once: the pool never runs more
// workers than its maximum, and the tasks beyond it wait their turn.
TEST(TaskPool, NeverRunsMoreWorkersThanItsMaximum) {
  base::TaskPool pool(1, 3);
  std::mutex m;
  std::condition_variable cv;
  int running = 0, most = 0;
  bool open = false;
  std::vector<int> order;
  std::latch finished(10);
  for (int i = 0; i < 10; ++i)
    pool.spawn([&, i] {
      std::unique_lock<std::mutex> l(m);
      most = std::max(most, ++running);
      order.push_back(i);
      cv.wait(l, [&] { return open || running == 3; });
      open = true;
      --running;
      cv.notify_all();
      l.unlock();
      finished.count_down();
    });
  finished.wait();
  EXPECT_EQ(most, 3);
  ASSERT_EQ(order.size(), 10u);
}

// A task that waits for another task of a full pool would wait for ever: run
// from a worker, it runs in place.
TEST(TaskPool, WaitingForAJobFromAFullPoolDoesNotDeadlock) {
  base::TaskPool pool(1, 2);
  std::latch both_busy(2);
  std::latch finished(2);
  std::atomic<int> inner{0};
  for (int i = 0; i < 2; ++i)
    pool.spawn([&] {
      both_busy.arrive_and_wait();
      EXPECT_TRUE(pool.run_and_wait([&] { ++inner; }));
      finished.count_down();
    });
  finished.wait();
  EXPECT_EQ(inner.load(), 2);
  EXPECT_FALSE(pool.run_and_wait([] { throw std::runtime_error("boom"); }));
}

}  // namespace
