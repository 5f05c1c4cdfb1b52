#pragma once
// A clock for the automations engine moved by the tests: plain sleeps, timed
// retries and short waits pass at once and move the wall clock on; waits of `hold_from`
// or longer (the idle waits of the loops, a question's wait) really wait for
// their signal until `released`, so a loop at rest does not spin.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "automation_base/engine_clock.h"

namespace automations_test {

using std::chrono::milliseconds;

class FakeClock {
 public:
  std::atomic<std::int64_t> now{1'800'000'000};
  std::atomic<std::int64_t> uptime{100'000};
  milliseconds hold_from{std::chrono::seconds(60)};
  // Set when the test ends: held waits return, so loops see their stop.
  std::atomic<bool> released{false};

  std::vector<milliseconds> sleeps() const {
    std::lock_guard<std::mutex> l(mutex_);
    return sleeps_;
  }
  std::vector<milliseconds> waits() const {
    std::lock_guard<std::mutex> l(mutex_);
    return waits_;
  }

  static automations::EngineClock engine(const std::shared_ptr<FakeClock>& clock) {
    automations::EngineClock c;
    c.unix_now = [clock] { return clock->now.load(); };
    c.uptime_seconds = [clock] { return clock->uptime.load(); };
    c.sleep = [clock](milliseconds d) {
      {
        std::lock_guard<std::mutex> l(clock->mutex_);
        clock->sleeps_.push_back(d);
      }
      clock->advance(d);
    };
    // A timed retry comes due at once, its wait counted as a sleep.
    c.after = [clock](milliseconds d, std::function<void()> fire) {
      {
        std::lock_guard<std::mutex> l(clock->mutex_);
        clock->sleeps_.push_back(d);
      }
      clock->advance(d);
      fire();
    };
    c.wait = [clock](base::WakeSignal& signal, milliseconds d) {
      {
        std::lock_guard<std::mutex> l(clock->mutex_);
        clock->waits_.push_back(d);
      }
      if (d >= clock->hold_from) {
        // Held until woken or released; the guard only stops a hung test.
        for (int i = 0; i < 600 && !clock->released; ++i)
          if (signal.wait_for(milliseconds(50)) == base::WakeResult::Woken)
            return base::WakeResult::Woken;
        return base::WakeResult::TimedOut;
      }
      if (signal.wait_for(milliseconds(0)) == base::WakeResult::Woken) return base::WakeResult::Woken;
      clock->advance(d);
      return base::WakeResult::TimedOut;
    };
    return c;
  }

 private:
  void advance(milliseconds d) {
    now += std::chrono::duration_cast<std::chrono::seconds>(d).count();
  }
  mutable std::mutex mutex_;
  std::vector<milliseconds> sleeps_;
  std::vector<milliseconds> waits_;
};

// Installs a fresh fake clock as the engine's for the life of the object.
class UseFakeClock {
 public:
  UseFakeClock() : clock(std::make_shared<FakeClock>()) {
    automations::set_engine_clock(FakeClock::engine(clock));
  }
  ~UseFakeClock() { automations::set_engine_clock(automations::system_engine_clock()); }
  std::shared_ptr<FakeClock> clock;
};

}  // namespace automations_test
