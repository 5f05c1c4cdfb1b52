/*
 * Keeps pending closures in a map ordered by deadline and ticket, plus a map from ticket to
 * deadline so cancel can rebuild the first map's key. at() starts the worker thread on first use
 * and wakes it on every insertion. run() sleeps until the earliest deadline, removes every due
 * closure under the mutex and calls them with the mutex released, so a closure may schedule or
 * cancel without deadlocking. stop() empties both maps and takes the thread out to join it.
 */
#include "base/timer.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "base/run_logged.h"
#include "base/task_pool.h"

namespace base {

Timer::~Timer() { stop(); }

Timer& Timer::shared() {
  // The pointer is never deleted, so the shared timer's destructor, and with it stop(), never runs
  // at exit.
  static Timer* timer = new Timer;
  return *timer;
}

Timer::Ticket Timer::after(Clock::duration wait, std::function<void()> fire) {
  return at(Clock::now() + wait, std::move(fire));
}

Timer::Ticket Timer::after(Clock::duration wait, TaskPool& pool, std::function<void()> task) {
  // The pool is captured by reference, so it must still exist when the entry comes due.
  return after(wait, [&pool, task = std::move(task)]() mutable { pool.spawn(std::move(task)); });
}

Timer::Ticket Timer::at(Clock::time_point due, std::function<void()> fire) {
  std::unique_lock<std::mutex> l(mutex_);
  if (stopping_) return 0;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      l.unlock();
      std::fprintf(stderr, "timer: couldn't start its thread: %s\n", e.what());
      return 0;
    }
    pthread_setname_np(thread_.native_handle(), "timer");
  }
  // Tickets start at 1 and only grow, so 0 stays free to mean refused.
  Ticket ticket = next_++;
  entries_.emplace(std::make_pair(due, ticket), std::move(fire));
  due_of_.emplace(ticket, due);
  changed_.notify_one();
  return ticket;
}

bool Timer::cancel(Ticket ticket) {
  std::function<void()> gone;  // dropped outside the lock
  std::lock_guard<std::mutex> l(mutex_);
  auto it = due_of_.find(ticket);
  if (it == due_of_.end()) return false;
  auto entry = entries_.find({it->second, ticket});
  // The entry must exist, because both maps are always changed together under the mutex.
  gone = std::move(entry->second);
  entries_.erase(entry);
  due_of_.erase(it);
  return true;
}

void Timer::stop() {
  decltype(entries_) gone;
  std::thread thread;
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
    gone.swap(entries_);
    due_of_.clear();
    thread.swap(thread_);
  }
  changed_.notify_all();
  if (!thread.joinable()) return;
  // Joining its own thread would throw, so a stop from inside a closure detaches instead.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();  // stopped by one of its own closures
  else
    thread.join();
}

void Timer::run() {
  std::unique_lock<std::mutex> l(mutex_);
  while (!stopping_) {
    if (entries_.empty()) {
      changed_.wait(l);
      continue;
    }
    auto first = entries_.begin()->first.first;
    if (Clock::now() < first) {
      changed_.wait_until(l, first);
      continue;
    }
    std::vector<std::function<void()>> due;
    const auto now = Clock::now();
    // Takes every entry due by one reading of the clock. Its ticket leaves due_of_ at once, so a
    // cancel made while it runs returns false.
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      due_of_.erase(entries_.begin()->first.second);
      due.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
    l.unlock();
    for (auto& fire : due) run_logged("timer", fire);
    // Destroys the finished closures before relocking, as cancel and stop do with theirs.
    due.clear();
    l.lock();
  }
}

}  // namespace base
