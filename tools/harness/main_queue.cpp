/*
 * Runs posted closures one by one, in posting order, on a single owned thread; the destructor lets
 * queued work finish before joining.
 */
#include "main_queue.h"

namespace harness {

MainQueue::MainQueue() : thread_([this] { run(); }) {}

MainQueue::~MainQueue() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MainQueue::post(std::function<void()> fn) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    fn();
    return;
  }
  {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void MainQueue::run() {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
    // The queue is empty here only once stopping is set, so every queued closure runs before the
    // thread exits.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    fn();
    l.lock();
  }
}

}  // namespace harness
