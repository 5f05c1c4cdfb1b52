#pragma once
// One value behind its own mutex. lock() gives scoped access; copy() takes a
// whole copy and releases the lock before returning.

#include <mutex>
#include <utility>

namespace base {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(*this); }

  T copy() {
    std::lock_guard<std::mutex> l(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard<std::mutex> l(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace base
