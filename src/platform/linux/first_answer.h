#pragma once
// One value with several readers, asked in order until one answers. The
// reader that answered last is asked first next time; when none answered,
// none is asked again before a quiet time has passed, so that a desktop
// without any of them costs nothing between the tries.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

template <class T>
class FirstAnswer {
 public:
  using Clock = std::chrono::steady_clock;
  using Reader = std::function<std::optional<T>()>;

  FirstAnswer(std::vector<Reader> readers, Clock::duration quiet,
              std::function<Clock::time_point()> now = [] { return Clock::now(); })
      : readers_(std::move(readers)), quiet_(quiet), now_(std::move(now)) {}

  // The readers run outside the lock: a slow bus call holds up no other asker.
  std::optional<T> ask() {
    std::optional<std::size_t> first;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (!last_ && now_() < quiet_until_) return std::nullopt;
      first = last_;
    }
    if (first)
      if (auto v = readers_[*first]()) return v;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      if (first && i == *first) continue;
      if (auto v = readers_[i]()) {
        std::lock_guard<std::mutex> l(mutex_);
        last_ = i;
        return v;
      }
    }
    std::lock_guard<std::mutex> l(mutex_);
    last_.reset();
    quiet_until_ = now_() + quiet_;
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<Reader> readers_;
  Clock::duration quiet_;
  std::function<Clock::time_point()> now_;
  std::optional<std::size_t> last_;
  Clock::time_point quiet_until_{};
};

// How long a value none of its readers gave is left alone.
inline constexpr std::chrono::seconds SOURCES_QUIET_TIME{30};

}  // namespace platform
