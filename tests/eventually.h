#pragma once
// Waits for what a test checks instead of for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_wait {

// Polls `done` every few milliseconds until it holds; false once `guard` has
// passed (a hang guard, long enough for a loaded machine, not a timing check).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = std::chrono::seconds(120)) {
  auto end = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace testing_wait
