#pragma once
// What other devices send to this computer: the readers of an announcement,
// what each kind does at once, and the received list the window shows (newest
// first, at most RECEIVED_LIMIT items, ids unique).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "state/app_state.h"

namespace sending {

inline constexpr std::size_t RECEIVED_LIMIT = 20;

// The newest ages at which an announcement is acted on by itself.
inline constexpr std::int64_t CLIPBOARD_MAX_AGE = 299;
inline constexpr std::int64_t LINK_MAX_AGE = 59;
inline constexpr std::int64_t RING_MAX_AGE = 119;

// "id": a non-empty string as it is, a number as its JSON text; else none.
std::optional<std::string> announcement_id(const base::Json& event);
// "age" when it is an integer that fits 64 bits, else 0.
std::int64_t announcement_age(const base::Json& event);
// "your browser", "a script", the sender's name, or "another device".
std::string sender_label(const base::Json& event);
// "title" trimmed; empty when absent.
std::string announcement_title(const base::Json& event);
// "time" when it is an integer that fits 64 bits, else now in seconds.
std::int64_t announcement_time(const base::Json& event);

// The received item of a file announcement with this id, before its download.
ReceivedItem file_item(const std::string& id, const base::Json& event);

// The text whole when it has at most `max` characters, else its first `max`
// characters and "…".
std::string preview_text(const std::string& text, std::size_t max);

// Puts the item at the front, in place of any item with its id; keeps 20.
void add_received(const state::StatePtr& state, ReceivedItem item);

// Removes the items with that id that are not files; nothing before init_send.
void remove_received(const std::string& id);

// The same on a given state.
void remove_received_from(state::AppState& state, const std::string& id);

}  // namespace sending
