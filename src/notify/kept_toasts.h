#pragma once
// Toasts that found no notification server, waiting for one: the newest
// KEPT_TOASTS_MAX, one per tag (a later toast takes an earlier one's place).
// A toast kept longer than KEPT_TOAST_MAX_AGE is not shown any more. Not
// thread-safe: the toasts guard it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "notify/notify.h"

namespace notify {

inline constexpr std::size_t KEPT_TOASTS_MAX = 10;
inline constexpr std::chrono::seconds KEPT_TOAST_MAX_AGE{60};

class KeptToasts {
 public:
  using Clock = std::chrono::steady_clock;

  struct Kept {
    Toast toast;
    std::string tag_hash;
    Clock::time_point since;  // when it first failed
  };

  // Keeps it in the order of `since` (a new one as the newest); gives how
  // many older ones gave way to the bound.
  std::size_t keep(Kept kept);
  void forget(const std::string& tag_hash);

  // The tags kept now, oldest first.
  std::vector<std::string> tags() const;

  struct One {
    std::optional<Kept> fresh;  // none: not kept, or too old
    bool too_old = false;
  };
  // Takes the toast kept for this tag: what may still be shown at `now`.
  One take(const std::string& tag_hash, Clock::time_point now);

  bool empty() const { return kept_.empty(); }
  void clear() { kept_.clear(); }

 private:
  std::deque<Kept> kept_;  // oldest first
};

}  // namespace notify
