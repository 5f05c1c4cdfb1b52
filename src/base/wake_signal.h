#pragma once
// Notify-one with one stored wake-up: notify() wakes one waiter, or, when
// nobody waits, is kept so that the next wait ends at once. Several
// notifications while nobody waits count as one. notify() never blocks for long
// and may be called with other locks held.
//
// A wait that is not a sleep (a request that must end when a wake-up comes)
// watches the signal: the watcher runs inside every notify() while the Watch
// lives, and take() then claims the stored wake-up.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {

enum class WakeResult { Woken, TimedOut };

class WakeSignal {
 public:
  // Removes its watcher when it goes.
  class [[nodiscard]] Watch {
   public:
    explicit Watch(WakeSignal* signal) : signal_(signal) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    WakeSignal* signal_;
  };

  void notify();
  void wait();
  WakeResult wait_for(std::chrono::steady_clock::duration d);

  // Runs `on_notify` inside every later notify() (under the signal's lock, so
  // it must be quick and must not touch this signal) until the Watch is gone.
  // One watcher at a time; a second replaces the first.
  Watch watch(std::function<void()> on_notify);
  // Claims a stored wake-up without waiting; whether there was one.
  bool take();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stored_ = false;
  std::function<void()> watcher_;
};

}  // namespace base
