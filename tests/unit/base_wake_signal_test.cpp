// WakeSignal: notify-one with one stored wake-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/wake_signal.h"

namespace {

using base::WakeResult;
using base::WakeSignal;
using std::chrono::seconds;

TEST(WakeSignal, WakeUpGivenWhileNobodyWaitsIsKeptForTheNextWait) {
  WakeSignal s;
  s.notify();
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::Woken);
  // It is used up by that wait.
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::TimedOut);
  s.notify();
  s.wait();  // returns at once
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::TimedOut);
}

TEST(WakeSignal, SeveralWakeUpsWhileNobodyWaitsCountAsOne) {
  WakeSignal s;
  s.notify();
  s.notify();
  s.notify();
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::Woken);
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::TimedOut);
}

TEST(WakeSignal, WaitForSaysWhichEndedIt) {
  WakeSignal s;
  EXPECT_EQ(s.wait_for(std::chrono::milliseconds(1)), WakeResult::TimedOut);
  std::thread notifier([&] { s.notify(); });
  // Ends by the wake-up, whether it came before or during the wait.
  EXPECT_EQ(s.wait_for(seconds(60)), WakeResult::Woken);
  notifier.join();
}

// One notify wakes one of two waiters and is used up by it.
TEST(WakeSignal, OneWakeUpWakesOneOfTwoWaiters) {
  WakeSignal s;
  std::mutex m;
  std::condition_variable cv;
  int started = 0, woken = 0;
  auto waiter = [&] {
    {
      std::lock_guard<std::mutex> l(m);
      ++started;
    }
    cv.notify_all();
    s.wait();
    {
      std::lock_guard<std::mutex> l(m);
      ++woken;
    }
    cv.notify_all();
  };
  std::thread a(waiter), b(waiter);
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return started == 2; });
  }
  s.notify();
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return woken >= 1; });
  }
  // The wake-up went to a waiter: none is left stored for someone else.
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::TimedOut);
  {
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(woken, 1);
  }
  s.notify();
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
}

// A watcher sees each wake-up while it is watching and never after; the
// wake-up stays stored until taken, so a wait that lost the race still ends.
TEST(WakeSignal, WatcherRunsOnEveryWakeUpUntilItsWatchIsGone) {
  WakeSignal s;
  int seen = 0;
  {
    auto watch = s.watch([&] { ++seen; });
    s.notify();
    s.notify();
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(s.take());
    EXPECT_FALSE(s.take());
  }
  s.notify();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(s.wait_for(seconds(0)), WakeResult::Woken);
}

}  // namespace
