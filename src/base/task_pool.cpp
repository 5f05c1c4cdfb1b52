/*
 * Keeps a growing pool of worker threads fed from one mutex-guarded queue. spawn queues a task and
 * starts a worker through start_thread_ when queued tasks outnumber idle workers. Each worker runs
 * work(), which takes tasks in order and runs them outside the lock. A worker leaves after 30 idle
 * seconds while more than the minimum are alive. The destructor sets stopping_ and waits on gone_
 * until alive_ is zero; workers empty the queue before leaving.
 */
#include "base/task_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/run_logged.h"

namespace base {
namespace {

constexpr std::size_t TRANSFER_WORKERS = 32;
// More than the downloads that run at once, so a download never waits here.
constexpr std::size_t DOWNLOAD_WORKERS = 8;

// The pool whose worker this thread is.
thread_local const TaskPool* current_pool = nullptr;

void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace

TaskPool::TaskPool(std::size_t min_workers, std::size_t max_workers, StartThread start_thread)
    : min_workers_(min_workers),
      max_workers_(std::max<std::size_t>(max_workers, 1)),
      start_thread_(start_thread ? std::move(start_thread) : StartThread(start_detached)) {}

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

bool TaskPool::spawn(std::function<void()> task) {
  std::function<void()> refused;  // dropped outside the lock
  bool dropped = false;
  std::optional<std::string> failure;
  {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(task));
    // alive_ rises under the lock before the thread exists, so the next spawn already counts it
    // against max_workers_.
    if (idle_ < queue_.size() && alive_ < max_workers_) {
      ++alive_;
      try {
        start_thread_([this] { work(); });
      } catch (const std::exception& e) {
        --alive_;
        failure = e.what();
        // With a worker alive the task waits its turn; with none it never would.
        if (alive_ == 0) {
          dropped = true;
          refused = std::move(queue_.back());
          queue_.pop_back();
        }
      }
    }
    cv_.notify_one();
  }
  if (failure)
    std::fprintf(stderr, "task pool: couldn't start a worker%s: %s\n",
                 dropped ? ", task dropped" : "", failure->c_str());
  return !dropped;
}

bool TaskPool::run_and_wait(std::function<void()> job) {
  if (current_pool == this) return run_logged("task pool", job);
  // The promise lives in a shared_ptr because std::function needs a copyable closure; when spawn
  // drops the task, the future is never waited on.
  auto done = std::make_shared<std::promise<bool>>();
  auto ended = done->get_future();
  if (!spawn([done, job = std::move(job)] { done->set_value(run_logged("task pool", job)); }))
    return false;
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
      // A worker with an empty queue leaves on stop, or when its 30-second wait timed out with
      // more than min_workers_ alive; otherwise it waits again.
      if (stopping_ || (!got && alive_ > min_workers_)) break;
      continue;
    }
    {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      run_logged("task pool", task);
    }  // the closure ends here, outside the lock
    l.lock();
  }
  --alive_;
  gone_.notify_all();
}

}  // namespace base
