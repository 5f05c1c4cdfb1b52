#pragma once
// The events the long-poll has routed in this run, told apart by their kind
// ("event") and id, so that a page that comes back acts on none of them
// again. The newest ROUTED_EVENTS_KEPT are remembered, each as a 16-byte
// digest: a long id costs no more than a short one.

#include <array>
#include <cstddef>
#include <deque>
#include <string_view>
#include <unordered_set>

#include "base/json.h"

namespace notify {

inline constexpr std::size_t ROUTED_EVENTS_KEPT = 50'000;

class RoutedEvents {
 public:
  explicit RoutedEvents(std::size_t kept = ROUTED_EVENTS_KEPT) : kept_(kept) {}

  // True the first time an event of this kind and id comes, and remembers it;
  // false after that. An event without a usable "id" (cursor_from_value) is
  // always new, and nothing is remembered for it.
  bool first_time(std::string_view kind, const base::Json& event);

 private:
  using Key = std::array<unsigned char, 16>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  std::size_t kept_;
  std::unordered_set<Key, KeyHash> keys_;
  std::deque<Key> order_;  // oldest first
};

}  // namespace notify
