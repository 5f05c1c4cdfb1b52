// The timer: deadlines in order, closures handed to a pool, cancellation and
// stopping with entries still waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/task_pool.h"
#include "base/timer.h"

namespace {

using namespace std::chrono_literals;

// What came due, in order; waits (with a hang guard) for a count.
class Record {
 public:
  std::function<void()> add(std::string what) {
    return [this, what] {
      std::lock_guard<std::mutex> l(mutex_);
      seen_.push_back(what);
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> l(mutex_);
    changed_.wait_for(l, 10s, [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(Timer, FiresByDeadlineThenByOrderAdded) {
  Record record;
  base::Timer timer;
  // Added well before the first comes due, out of order.
  auto base = base::Timer::Clock::now() + 300ms;
  timer.at(base + 20ms, record.add("third"));
  timer.at(base, record.add("first"));
  timer.at(base + 30ms, record.add("fourth"));
  timer.at(base + 10ms, record.add("second"));
  timer.at(base + 30ms, record.add("fifth"));
  EXPECT_EQ(record.wait_for(5),
            (std::vector<std::string>{"first", "second", "third", "fourth", "fifth"}));
}

// A busy pool delays only the work handed to it, never the timer.
TEST(Timer, HandsWorkToThePoolAndGoesOn) {
  base::TaskPool pool(1, 1);
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  pool.spawn([&] { std::lock_guard<std::mutex> wait(gate); });
  Record record;
  base::Timer timer;
  timer.after(0ms, pool, record.add("on the pool"));
  timer.after(5ms, record.add("on the timer"));
  EXPECT_EQ(record.wait_for(1), std::vector<std::string>{"on the timer"});
  closed.unlock();
  EXPECT_EQ(record.wait_for(2), (std::vector<std::string>{"on the timer", "on the pool"}));
}

// A closure that throws (as a spawn that could not start a thread did) is
// logged and the timer goes on; before, it ended the program.
TEST(Timer, AClosureThatThrowsIsLoggedAndTheTimerGoesOn) {
  Record record;
  base::Timer timer;
  testing::internal::CaptureStderr();
  timer.after(0ms, [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  timer.after(5ms, record.add("after it"));
  EXPECT_EQ(record.wait_for(1), std::vector<std::string>{"after it"});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("timer: task failed"), std::string::npos);
}

// A retry handed to a pool that cannot start a worker is dropped and logged;
// the timer's thread lives on for the next entry.
TEST(Timer, APoolThatCannotStartAWorkerDoesNotEndTheTimer) {
  base::TaskPool pool(0, 1, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  Record record;
  base::Timer timer;
  testing::internal::CaptureStderr();
  timer.after(0ms, pool, record.add("never runs"));
  timer.after(5ms, record.add("on the timer"));
  EXPECT_EQ(record.wait_for(1), std::vector<std::string>{"on the timer"});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("task dropped"), std::string::npos);
}

TEST(Timer, CancelForgetsTheEntry) {
  Record record;
  base::Timer timer;
  auto held = std::make_shared<int>(0);
  auto ticket = timer.after(1h, [held] {});
  auto soon = timer.at(base::Timer::Clock::now() + 50ms, record.add("cancelled"));
  EXPECT_TRUE(timer.cancel(ticket));
  EXPECT_EQ(held.use_count(), 1);  // the closure is gone
  EXPECT_FALSE(timer.cancel(ticket));
  EXPECT_TRUE(timer.cancel(soon));
  timer.after(100ms, record.add("kept"));
  // The cancelled one was due first: it would lead.
  EXPECT_EQ(record.wait_for(1), std::vector<std::string>{"kept"});
}

TEST(Timer, StopDropsEveryWaitingEntryAndRefusesNewOnes) {
  base::Timer timer;
  auto held = std::make_shared<int>(0);
  bool ran = false;
  for (int i = 0; i < 3; ++i) timer.after(1h, [held, &ran] { ran = true; });
  EXPECT_EQ(held.use_count(), 4);
  timer.stop();  // returns without waiting for the hour
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(timer.after(0ms, [held, &ran] { ran = true; }), 0u);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(ran);
}

}  // namespace
