#pragma once
// Notify-one with one stored wake-up: notify() wakes one waiter, or, when
// nobody waits, is kept so that the next wait ends at once. Several
// notifications while nobody waits count as one. notify() never blocks for long
// and may be called with other locks held.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

enum class WakeResult { Woken, TimedOut };

class WakeSignal {
 public:
  void notify();
  void wait();
  WakeResult wait_for(std::chrono::steady_clock::duration d);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stored_ = false;
};

}  // namespace base
