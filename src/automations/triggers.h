#pragma once
// Trigger events: what the watcher (and the connection loop, for the start-up)
// hands to fire_trigger, the queue in the run-time record, and the event
// sender that posts them to the service one at a time, in order.
//
// The sender runs for the life of the program. It sleeps on events_wake while
// the queue is empty (at most EVENT_IDLE_WAIT), backs off 3 s doubling to 60 s
// on failures, and never holds the run-time lock across a request or a sleep.
// A queued event belongs to the sign-in that fired it: after a sign-out or
// another sign-in it is dropped, never sent with another account's token.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "base/json.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::size_t EVENT_QUEUE_LIMIT = 50;
inline constexpr std::int64_t EVENT_MAX_AGE = 3600;  // seconds
inline constexpr std::chrono::seconds EVENT_IDLE_WAIT{60};
inline constexpr std::chrono::seconds EVENT_RETRY_AFTER_DEFAULT{30};
inline constexpr std::uint64_t EVENT_RETRY_AFTER_MIN = 1;
inline constexpr std::uint64_t EVENT_RETRY_AFTER_MAX = 600;

// Queues the event when the service subscribed to the trigger and the user
// allows it; logs it unless it is initial; wakes the sender.
void fire_trigger(state::AppState& state, std::string type, base::Json data, bool initial);

// The sender's body; returns only when `stop` is requested.
void event_sender(state::StatePtr state, std::stop_token stop = {});

// The event as posted: keys sorted, "initial" only when true.
base::Json event_body(const TriggerEvent& event);

// The detail text of a trigger's log entry.
std::string trigger_log_detail(const std::string& type, const base::Json& data);

}  // namespace automations
