#include "automations/ask_timer.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "automation_base/engine_clock.h"
#include "base/run_logged.h"

namespace automations {

AskTimer& AskTimer::shared() {
  static AskTimer* timer = new AskTimer;
  return *timer;
}

AskTimer::Ticket AskTimer::add(std::chrono::milliseconds wait, std::function<void()> fire) {
  Ticket ticket = 0;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!started_) {
      try {
        std::thread t([this] { run(); });
        pthread_setname_np(t.native_handle(), "ask-timer");
        t.detach();
        started_ = true;
      } catch (const std::exception& e) {
        // The entry waits; the next one tries again.
        std::fprintf(stderr, "ask timer: couldn't start its thread: %s\n", e.what());
      }
    }
    ticket = next_++;
    std::int64_t due = saturating_add(engine_boot_ms(), wait.count());
    entries_[ticket] = Entry{due, std::move(fire)};
    order_.emplace(due, ticket);
    // Under the lock, so the thread either sees the entry or is woken for it.
    wake_.notify();
  }
  return ticket;
}

void AskTimer::cancel(Ticket ticket) {
  std::function<void()> gone;  // dropped outside the lock
  std::lock_guard<std::mutex> l(mutex_);
  auto it = entries_.find(ticket);
  if (it == entries_.end()) return;
  order_.erase({it->second.due, ticket});
  gone = std::move(it->second.fire);
  entries_.erase(it);
}

void AskTimer::fire_due(std::int64_t limit) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> l(mutex_);
    while (!order_.empty() && order_.begin()->first <= limit) {
      Ticket ticket = order_.begin()->second;
      order_.erase(order_.begin());
      auto it = entries_.find(ticket);
      due.push_back(std::move(it->second.fire));
      entries_.erase(it);
    }
  }
  for (auto& fire : due) base::run_logged("ask timer", fire);
}

void AskTimer::run() {
  for (;;) {
    std::int64_t due = 0;
    bool any = false;
    {
      // A change after this point ends the coming wait at once.
      std::lock_guard<std::mutex> l(mutex_);
      wake_.take();
      if (!order_.empty()) {
        any = true;
        due = order_.begin()->first;
      }
    }
    if (!any) {
      wake_.wait();
      continue;
    }
    std::int64_t now = engine_boot_ms();
    if (due <= now) {
      fire_due(now);
      continue;
    }
    // A wait that ends by time is over for the entry it waited for, whatever
    // the clock reads now.
    if (wait_notified_until_boot(wake_, due) == base::WakeResult::TimedOut)
      fire_due(std::max(due, engine_boot_ms()));
  }
}

}  // namespace automations
