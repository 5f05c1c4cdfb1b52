#pragma once
// A test program whose threads can be refused, as when the system has none
// left: its own pthread_create stands in front of the C library's (every
// std::thread goes through it) and fails with EAGAIN while a Refusing lives.
// Include it in one source file of a test program only.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace refused_threads {

inline std::atomic<bool> refusing{false};
inline std::atomic<int> refused{0};

// Threads are refused while it lives.
class Refusing {
 public:
  Refusing() { refusing = true; }
  ~Refusing() { refusing = false; }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;
};

}  // namespace refused_threads

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refused_threads::refusing) {
    ++refused_threads::refused;
    return EAGAIN;
  }
  return real(thread, attr, start, arg);
}
