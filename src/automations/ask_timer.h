#pragma once
// The deadlines of the waiting questions, all on one thread: a question waits
// as an entry here, not as a thread of its own. The thread starts with the
// first entry and sleeps on the engine's boot clock (the time asleep counts)
// until the earliest deadline or a change; each due entry's callback runs on
// it and must be quick (it hands the work on to the task pool). A callback
// that throws is logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/wake_signal.h"

namespace automations {

class AskTimer {
 public:
  using Ticket = std::uint64_t;

  // Calls `fire` once `wait` has passed, unless cancelled before.
  Ticket add(std::chrono::milliseconds wait, std::function<void()> fire);
  // Forgets the entry; nothing happens when it already fired.
  void cancel(Ticket ticket);

  // The timer of the running program (never destroyed: its thread lives on).
  static AskTimer& shared();

 private:
  void run();
  // Takes out the entries due at or before `limit` and calls them.
  void fire_due(std::int64_t limit);

  struct Entry {
    std::int64_t due = 0;  // engine_boot_ms()
    std::function<void()> fire;
  };
  std::mutex mutex_;
  std::map<Ticket, Entry> entries_;
  std::set<std::pair<std::int64_t, Ticket>> order_;  // (due, ticket)
  Ticket next_ = 1;
  bool started_ = false;
  base::WakeSignal wake_;
};

}  // namespace automations
