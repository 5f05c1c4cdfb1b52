#pragma once
// A stand-in for the GTK main thread: one thread running posted closures in
// order, so "main" commands never overlap, as in the real program.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace harness {

class MainQueue {
 public:
  MainQueue();
  ~MainQueue();
  // Runs fn on the queue's thread; at once when called from it.
  void post(std::function<void()> fn);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace harness
