#pragma once
// Runs closures on worker threads. Tasks may block (a sign-in waits for the
// browser for minutes), so the pool grows when every worker is busy, up to its
// maximum; further tasks wait in order. Idle workers beyond the minimum leave
// after a while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace base {

class TaskPool {
 public:
  explicit TaskPool(std::size_t min_workers = 2, std::size_t max_workers = 64);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  // Runs `job` and returns when it has ended: on this thread when it is one of
  // this pool's workers (a worker waiting for a queued task could wait for
  // ever once every worker waits), else on a worker while this thread waits.
  // False when the job ended by throwing.
  bool run_and_wait(std::function<void()> job);

  // The pool of the running program.
  static TaskPool& shared();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::condition_variable gone_;
  std::size_t min_workers_;
  std::size_t max_workers_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace base
