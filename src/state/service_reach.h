#pragma once
// Whether the service answered in this run: set by any answer below 500,
// cleared by a request that found it unreachable. Work that must wait for the
// service (downloads taken from the store, downloads that lost it) runs once it
// answers again.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace state {

class ServiceReach {
 public:
  // The service answered: everything waiting for it runs, on this thread.
  void answered() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> l(mutex_);
      up_ = true;
      ready.swap(waiting_);
    }
    for (auto& fn : ready) fn();
  }

  // A request found it unreachable.
  void lost() {
    std::lock_guard<std::mutex> l(mutex_);
    up_ = false;
  }

  bool up() const {
    std::lock_guard<std::mutex> l(mutex_);
    return up_;
  }

  // Runs `fn` now when the service answers, else at its next answer. `fn`
  // must not block: it runs on the thread of whatever request got the answer.
  void when_up(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (!up_) {
        waiting_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

 private:
  mutable std::mutex mutex_;
  bool up_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace state
