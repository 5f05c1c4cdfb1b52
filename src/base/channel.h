#pragma once
// An unbounded first-in-first-out channel between threads: send() never
// blocks, receive() waits for the next value. Once closed, receive() gives
// what is left and then none.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace base {

template <class T>
class Channel {
 public:
  // False when the channel is closed (the value is dropped).
  bool send(T value) {
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // The next value; none once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  void close() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace base
