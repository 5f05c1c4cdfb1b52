#pragma once
// Runs closures later without a thread or a worker each: one thread keeps the
// deadlines (steady clock) in order and calls each closure when it comes due.
// A closure runs on that thread and must be quick: it hands its work to a
// task pool (the overload with a pool does exactly that). A closure that
// throws is logged and the timer goes on. Stopping drops every closure not
// yet due.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace base {

class TaskPool;

class Timer {
 public:
  using Clock = std::chrono::steady_clock;
  using Ticket = std::uint64_t;  // 0 is never a ticket

  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Calls `fire` on the timer's thread once `wait` has passed; 0 (and `fire`
  // dropped) after stop() or when its thread cannot be started.
  Ticket after(Clock::duration wait, std::function<void()> fire);
  // Spawns `task` onto `pool` once `wait` has passed (a spawn the pool
  // refuses drops it, see TaskPool::spawn).
  Ticket after(Clock::duration wait, TaskPool& pool, std::function<void()> task);
  Ticket at(Clock::time_point due, std::function<void()> fire);

  // Forgets the entry; false when it already came due or never was.
  bool cancel(Ticket ticket);

  // Drops every entry and ends the thread; later entries are refused.
  void stop();

  // The timer of the running program (never destroyed).
  static Timer& shared();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  // Ordered by deadline, then by the order they were added.
  std::map<std::pair<Clock::time_point, Ticket>, std::function<void()>> entries_;
  std::unordered_map<Ticket, Clock::time_point> due_of_;
  Ticket next_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace base
