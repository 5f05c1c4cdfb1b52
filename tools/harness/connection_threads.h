#pragma once
// The HTTP server's connections, each on a thread of its own: a call that
// waits for its answer (a sign-in waits minutes) holds only its own thread,
// never one of a small fixed set that every other call needs too.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace harness {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  // More connections than this at once wait for one to end.
  static constexpr std::size_t LIMIT = 512;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> l(mutex_);
    ended_.wait(l, [&] { return running_ < LIMIT; });
    ++running_;
    l.unlock();
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> done(mutex_);
      --running_;
      ended_.notify_all();
    }).detach();
  }

  // Waits for every connection's thread to end.
  void shutdown() override {
    std::unique_lock<std::mutex> l(mutex_);
    ended_.wait(l, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
};

}  // namespace harness
