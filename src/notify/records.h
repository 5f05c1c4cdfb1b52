#pragma once
// One page of the notification long-poll and one notification event.
//
// A page is read from the answer's bytes in one go: an object with "events"
// and "next" (other keys skipped, either key given twice refuses the page) or
// an array [events, next]; nesting deeper than PAGE_MAX_DEPTH, trailing text
// or any other value refuses it. Its events stay plain JSON values, so that
// the loop can route them by their "event" key. Those that go to the toasts
// are read as Event: an object by key (unknown keys ignored; a key repeated
// in the page keeps its last value) or an array in field order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "notify/notify.h"

namespace notify {

inline constexpr std::size_t PAGE_MAX_DEPTH = 128;

struct WaitResponse {
  std::vector<base::Json> events;  // in the service's order
  base::Json next;                 // the cursor for the next poll; null when none
};

struct Event {
  base::Json id;
  std::string event;  // "message", "delete", ...
  std::string title;
  std::string message;
  std::optional<std::int64_t> priority;
  std::vector<std::string> tags;
  std::vector<std::string> emojis;
  bool markdown = false;  // `message` is Markdown
  std::string click;      // a link for a click on the toast
  std::string icon;       // an image link
  std::optional<Attach> attach;
  std::vector<Action> actions;
  std::string sequence_id;
  base::Json target;
};

base::Result<WaitResponse> read_wait_response(std::string_view body);
base::Result<Event> read_event(const base::Json& value);

// A number as its JSON text; a non-empty string as it is; anything else none.
std::optional<std::string> cursor_from_value(const base::Json& value);

}  // namespace notify
