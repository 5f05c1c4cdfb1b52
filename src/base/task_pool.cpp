#include "base/task_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>

namespace base {
namespace {

constexpr std::size_t TRANSFER_WORKERS = 32;
// More than the downloads that run at once, so a download never waits here.
constexpr std::size_t DOWNLOAD_WORKERS = 8;

// The pool whose worker this thread is.
thread_local const TaskPool* current_pool = nullptr;

// Runs the task; false, with a line on standard error, when it threw.
bool run_caught(const std::function<void()>& task) {
  try {
    task();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
    return false;
  }
}

}  // namespace

TaskPool::TaskPool(std::size_t min_workers, std::size_t max_workers)
    : min_workers_(min_workers), max_workers_(std::max<std::size_t>(max_workers, 1)) {}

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

TaskPool& TaskPool::transfers() {
  static TaskPool* pool = new TaskPool(0, TRANSFER_WORKERS);
  return *pool;
}

TaskPool& TaskPool::downloads() {
  static TaskPool* pool = new TaskPool(0, DOWNLOAD_WORKERS);
  return *pool;
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && alive_ < max_workers_) {
    ++alive_;
    std::thread([this] { work(); }).detach();
  }
  cv_.notify_one();
}

bool TaskPool::run_and_wait(std::function<void()> job) {
  if (current_pool == this) return run_caught(job);
  auto done = std::make_shared<std::promise<bool>>();
  auto ended = done->get_future();
  spawn([done, job = std::move(job)] { done->set_value(run_caught(job)); });
  return ended.get();
}

void TaskPool::work() {
  current_pool = this;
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
    run_caught(task);
    l.lock();
  }
  --alive_;
  gone_.notify_all();
}

}  // namespace base
