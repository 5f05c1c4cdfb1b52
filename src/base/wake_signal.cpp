#include "base/wake_signal.h"

namespace base {

void WakeSignal::notify() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stored_ = true;
  }
  cv_.notify_one();
}

void WakeSignal::wait() {
  std::unique_lock<std::mutex> l(mutex_);
  cv_.wait(l, [&] { return stored_; });
  stored_ = false;
}

WakeResult WakeSignal::wait_for(std::chrono::steady_clock::duration d) {
  std::unique_lock<std::mutex> l(mutex_);
  if (!cv_.wait_for(l, d, [&] { return stored_; })) return WakeResult::TimedOut;
  stored_ = false;
  return WakeResult::Woken;
}

}  // namespace base
