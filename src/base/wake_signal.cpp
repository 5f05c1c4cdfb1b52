/*
 * Keeps one boolean under the mutex. notify() sets it and wakes one waiter, while a waiter or
 * take() clears it. Because the waits use predicates, a notify that came before the wait ends it
 * at once.
 */
#include "base/wake_signal.h"

namespace base {

WakeSignal::Watch::~Watch() {
  std::lock_guard<std::mutex> l(signal_->mutex_);
  signal_->watcher_ = nullptr;
}

void WakeSignal::notify() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stored_ = true;
    if (watcher_) watcher_();
  }
  // Notified after the lock is released, so the woken waiter does not block on the mutex.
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

WakeSignal::Watch WakeSignal::watch(std::function<void()> on_notify) {
  std::lock_guard<std::mutex> l(mutex_);
  watcher_ = std::move(on_notify);
  return Watch(this);
}

bool WakeSignal::take() {
  std::lock_guard<std::mutex> l(mutex_);
  bool was = stored_;
  stored_ = false;
  return was;
}

}  // namespace base
