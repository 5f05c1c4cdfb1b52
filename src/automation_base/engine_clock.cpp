/*
 * Holds one process-wide EngineClock, the system one until set_engine_clock replaces it, and
 * routes the engine's time reads, waits, sleeps and timers through it. Each free function copies
 * the clock under g_clock_mutex and then calls the copy. As a result, a replacement made during a
 * long wait does not affect that wait. The boot-clock helpers fall back to wall-clock seconds and
 * a plain wait when a replaced clock leaves boot_ms or wait_until_boot unset. The saturating
 * helpers keep time arithmetic from wrapping.
 */
#include "automation_base/engine_clock.h"

#include <time.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "base/timer.h"

namespace automations {
namespace {

// Guards every read and replacement of the clock held by current().
std::mutex g_clock_mutex;

EngineClock& current() {
  static EngineClock clock = system_engine_clock();
  return clock;
}

// The first number of /proc/uptime; 0 when it cannot be read.
std::int64_t read_uptime() {
  std::ifstream in("/proc/uptime");
  double seconds = 0;
  // A failed read and a negative number both give 0. The cast drops the fraction, so 123.9 becomes
  // 123.
  if (!(in >> seconds) || seconds < 0) return 0;
  return static_cast<std::int64_t>(seconds);
}

// A condition variable's wait stops while the computer sleeps: a long wait
// on the boot clock is cut into slices, each ending with a fresh reading.
constexpr std::chrono::milliseconds BOOT_WAIT_SLICE{10'000};

std::int64_t read_boot_ms() {
  timespec t{};
  if (::clock_gettime(CLOCK_BOOTTIME, &t) != 0) return 0;
  // Example: 12 s and 345678901 ns give 12345 ms. A failed call gives 0.
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

base::WakeResult wait_until_boot_ms(base::WakeSignal& signal, std::int64_t until) {
  for (;;) {
    // The time left is recomputed from a fresh reading after every slice, so time spent asleep
    // counts toward the deadline. Example: 25 s left waits 10 s, then 10 s, then 5 s.
    std::int64_t left = until - read_boot_ms();
    if (left <= 0) return base::WakeResult::TimedOut;
    auto slice = std::min(std::chrono::milliseconds(left), BOOT_WAIT_SLICE);
    if (signal.wait_for(slice) == base::WakeResult::Woken) return base::WakeResult::Woken;
  }
}

}  // namespace

EngineClock system_engine_clock() {
  EngineClock c;
  c.unix_now = [] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Times before 1970 read as 0; the division truncates to whole seconds.
    return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms / 1000);
  };
  c.uptime_seconds = read_uptime;
  c.wait = [](base::WakeSignal& signal, std::chrono::milliseconds time) {
    return signal.wait_for(time);
  };
  c.sleep = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
  c.boot_ms = read_boot_ms;
  c.wait_until_boot = wait_until_boot_ms;
  return c;
}

EngineClock engine_clock() {
  std::lock_guard<std::mutex> l(g_clock_mutex);
  // Returns a copy, so callers run its functions without holding the mutex.
  return current();
}

void set_engine_clock(EngineClock clock) {
  std::lock_guard<std::mutex> l(g_clock_mutex);
  current() = std::move(clock);
}

std::int64_t unix_now() { return engine_clock().unix_now(); }

base::WakeResult wait_notified_or_sleep(base::WakeSignal& signal, std::chrono::milliseconds time) {
  return engine_clock().wait(signal, time);
}

void engine_sleep(std::chrono::milliseconds time) { engine_clock().sleep(time); }

void engine_after(std::chrono::milliseconds time, std::function<void()> fire) {
  EngineClock clock = engine_clock();
  // A clock that leaves after unset uses the shared base::Timer.
  if (clock.after)
    clock.after(time, std::move(fire));
  else
    base::Timer::shared().after(time, std::move(fire));
}

namespace {

std::int64_t boot_ms_of(const EngineClock& clock) {
  if (clock.boot_ms) return clock.boot_ms();
  std::int64_t seconds = clock.unix_now();
  // Seconds are capped at INT64_MAX/1000 before the multiplication, so the millisecond result
  // cannot overflow.
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::min(seconds, most) * 1000;
}

}  // namespace

std::int64_t engine_boot_ms() { return boot_ms_of(engine_clock()); }

base::WakeResult wait_notified_until_boot(base::WakeSignal& signal, std::int64_t until) {
  EngineClock clock = engine_clock();
  if (clock.wait_until_boot) return clock.wait_until_boot(signal, until);
  // saturating_sub keeps a far-off or far-past until from wrapping, and the clamp at 0 makes a
  // deadline already passed a zero-length wait.
  std::int64_t left = std::max<std::int64_t>(saturating_sub(until, boot_ms_of(clock)), 0);
  return clock.wait(signal, std::chrono::milliseconds(left));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Adding can only overflow upward when b is positive, so b's sign picks the end to hold at.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Subtracting a negative b can only overflow upward, so b's sign picks the end.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // Operands of differing signs overflow toward the minimum, and matching signs overflow toward
  // the maximum.
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

}  // namespace automations
