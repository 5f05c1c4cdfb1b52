#pragma once
// Runs closures on worker threads. Tasks may block (a sign-in waits for the
// browser for minutes), so the pool grows when every worker is busy and idle
// workers beyond the minimum leave after a while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace base {

class TaskPool {
 public:
  explicit TaskPool(std::size_t min_workers = 2);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  // The pool of the running program.
  static TaskPool& shared();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::condition_variable gone_;
  std::size_t min_workers_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace base
