#pragma once
// The events the long-poll has routed, so that a page that comes back (its
// cursor not stored) acts on none of them again.
//
// An event is told apart as one delivery: its kind ("event"), its id and its
// content, every other key but "age" (an announcement's age, counted anew each
// time the service sends it). A page that comes back holds the same deliveries;
// an event with a known id and new content (a message updated under its id) is
// a new one. What is remembered belongs to one sign-in: the first event of
// another sign-in starts from nothing, so a page sent again to a new sign-in
// is acted on as the service sent it. The newest ROUTED_EVENTS_KEPT are
// remembered, each as a 16-byte digest: a long event costs no more than a
// short one, and the refresh token is kept only as a digest too.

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

  // True the first time this delivery comes for the sign-in of
  // `refresh_token`, and remembers it; false after that. An event without a
  // usable "id" (cursor_from_value) is always new, and nothing is remembered
  // for it.
  bool first_time(std::string_view refresh_token, std::string_view kind,
                  const base::Json& event);

 private:
  using Key = std::array<unsigned char, 16>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  void start_sign_in(std::string_view refresh_token);

  std::size_t kept_;
  Key sign_in_{};
  bool signed_in_ = false;
  std::unordered_set<Key, KeyHash> keys_;
  std::deque<Key> order_;  // oldest first
};

}  // namespace notify
