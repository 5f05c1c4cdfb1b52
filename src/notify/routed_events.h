#pragma once
// What the long-poll last acted on under each kind and id, so that a page
// that comes back (its cursor not stored), or comes again to a new sign-in,
// does nothing twice.
//
// An event's kind is its "event" text; its content is every other key but
// "id" and "age" (an announcement's age, counted anew each time the service
// sends it). An event is acted on when its content differs from what was last
// acted on under its kind and id: a message updated under its id is shown, and
// so is an update back to an earlier text. Within one page only an id's last
// version counts. A file announcement ("send" of kind "file") counts its
// sign-in as content: a new sign-in gets it again and takes the download
// over, while a link, a clipboard, a ring or a toast is not done again.
// The ROUTED_EVENTS_KEPT ids last seen are remembered, each as 16-byte
// digests: a long event costs no more than a short one.

#include <array>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace notify {

inline constexpr std::size_t ROUTED_EVENTS_KEPT = 50'000;

// The "event" text of a page's event; empty when it has none.
std::string event_kind(const base::Json& event);

class RoutedEvents {
 public:
  explicit RoutedEvents(std::size_t kept = ROUTED_EVENTS_KEPT) : kept_(kept) {}

  // Which of a page's events to act on, in the page's order, for the sign-in
  // whose service::sign_in_digest is `sign_in`; those are remembered as acted
  // on. An event without a usable "id" (cursor_from_value) is always acted
  // on, and nothing is remembered for it.
  std::vector<bool> fresh(std::string_view sign_in, const std::vector<base::Json>& events);

 private:
  using Key = std::array<unsigned char, 16>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Last {
    Key content;
    std::list<Key>::iterator seen;  // in order_
  };

  // True when `content` differs from what was last acted on under `slot`,
  // and remembers it as such.
  bool act(const Key& slot, const Key& content);

  std::size_t kept_;
  std::unordered_map<Key, Last, KeyHash> last_;
  std::list<Key> order_;  // slots, the one seen longest ago first
};

}  // namespace notify
