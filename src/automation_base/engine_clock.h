#pragma once
// Time as the automations engine sees it: the wall clock of the service's
// timestamps, the system's up-time, and every wait and sleep of its loops.
// Tests replace it so that back-offs and expiries run without waiting.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/wake_signal.h"

namespace automations {

struct EngineClock {
  // Whole seconds since 1970; 0 when the clock reads earlier.
  std::function<std::int64_t()> unix_now;
  // Whole seconds since the system booted.
  std::function<std::int64_t()> uptime_seconds;
  // Waits for the signal or the time, whichever comes first.
  std::function<base::WakeResult(base::WakeSignal&, std::chrono::milliseconds)> wait;
  // A plain sleep that nothing shortens.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Calls `fire` once the time has passed, holding no thread meanwhile; `fire`
  // must be quick (it hands the work to a task pool). Unset: base::Timer.
  std::function<void(std::chrono::milliseconds, std::function<void()> fire)> after;
  // Milliseconds since boot, the time asleep included (CLOCK_BOOTTIME): the
  // clock of a question's deadline. Unset: the wall clock's seconds.
  std::function<std::int64_t()> boot_ms;
  // Waits for the signal or until boot_ms reads `until`, whichever comes
  // first. Unset: `wait` for the time left now.
  std::function<base::WakeResult(base::WakeSignal&, std::int64_t until)> wait_until_boot;
};

EngineClock system_engine_clock();

// The clock in use (the system's until replaced).
EngineClock engine_clock();
void set_engine_clock(EngineClock clock);

std::int64_t unix_now();

// Woken or timed out, whichever comes first.
base::WakeResult wait_notified_or_sleep(base::WakeSignal& signal, std::chrono::milliseconds time);

void engine_sleep(std::chrono::milliseconds time);

// A retry's wait: `fire` is called when the time has passed (see `after`).
void engine_after(std::chrono::milliseconds time, std::function<void()> fire);

std::int64_t engine_boot_ms();

// Woken, or timed out once engine_boot_ms() reads `until`.
base::WakeResult wait_notified_until_boot(base::WakeSignal& signal, std::int64_t until);

// Sums and differences of times that may come from outside, held at the ends
// of the 64-bit range instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

}  // namespace automations
