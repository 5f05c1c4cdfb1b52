#pragma once
// The run's first successful answer from the service. What the program owes
// from an earlier run waits for it, so that a start before the network is up
// keeps it instead of spending its attempts.

#include <functional>

#include "state/app_state.h"

namespace service {

// Runs `then` once a service request of this run was answered with a 2xx: at
// once when one was, else on the thread of that answer (`then` must be quick).
void when_service_reached(state::AppState& state, std::function<void()> then);

// Takes note of the final answer of a service request.
void note_service_answer(state::AppState& state, long status);

}  // namespace service
