#include "base/task_pool.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace base {

TaskPool::TaskPool(std::size_t min_workers) : min_workers_(min_workers) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  std::unique_lock<std::mutex> l(mutex_);
  gone_.wait(l, [&] { return alive_ == 0; });
}

TaskPool& TaskPool::shared() {
  // Never destroyed: tasks may still run while the process exits.
  static TaskPool* pool = new TaskPool(4);
  return *pool;
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size()) {
    ++alive_;
    std::thread([this] { work(); }).detach();
  }
  cv_.notify_one();
}

void TaskPool::work() {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(l, std::chrono::seconds(30),
                            [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      if (stopping_ || (!got && alive_ > min_workers_)) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    }
    l.lock();
  }
  --alive_;
  gone_.notify_all();
}

}  // namespace base
