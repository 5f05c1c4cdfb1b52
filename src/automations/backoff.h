#pragma once
// The engine's retry back-off: 3 s, doubling, at most 60 s.

#include <algorithm>
#include <chrono>

namespace automations {

inline constexpr std::chrono::seconds BACKOFF_START{3};
inline constexpr std::chrono::seconds BACKOFF_MAX{60};

class Backoff {
 public:
  // The wait to use now; the next one is twice as long, up to the limit.
  std::chrono::seconds next() {
    auto now = current_;
    current_ = std::min(current_ * 2, BACKOFF_MAX);
    return now;
  }
  std::chrono::seconds current() const { return current_; }
  void reset() { current_ = BACKOFF_START; }

 private:
  std::chrono::seconds current_ = BACKOFF_START;
};

}  // namespace automations
