#pragma once
// Runs closures on worker threads. Tasks may block (a sign-in waits for the
// browser for minutes), so the pool grows when every worker is busy, up to its
// maximum; further tasks wait in order. Idle workers beyond the minimum leave
// after a while.
//
// Short work and long waits run in separate lanes, so that short work never
// queues behind a transfer; a retry waits on base::Timer, not on a worker.
// A task that throws is logged and counts as failed; a task's closure is
// destroyed before the pool takes its lock again, so its destructors may
// spawn more work.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace base {

class TaskPool {
 public:
  // Starts a worker thread running `body`; throws std::system_error when the
  // system refuses one.
  using StartThread = std::function<void(std::function<void()> body)>;

  explicit TaskPool(std::size_t min_workers = 2, std::size_t max_workers = 64,
                    StartThread start_thread = {});
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task. False, with a line on standard error, when no worker
  // runs and none can be started: the task is dropped and the caller's work
  // counts as failed.
  bool spawn(std::function<void()> task);

  // Runs `job` and returns when it has ended: on this thread when it is one of
  // this pool's workers (a worker waiting for a queued task could wait for
  // ever once every worker waits), else on a worker while this thread waits.
  // False when the job ended by throwing or could not be started.
  bool run_and_wait(std::function<void()> job);

  // Short work: the window's commands, taking in actions and questions,
  // finishing a question.
  static TaskPool& shared();
  // Uploads, which may wait on the network for as long as they last.
  static TaskPool& transfers();
  // Downloads (their queue starts a few at a time).
  static TaskPool& downloads();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::condition_variable gone_;
  std::size_t min_workers_;
  std::size_t max_workers_;
  StartThread start_thread_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace base
