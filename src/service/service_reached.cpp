/*
 * Holds callbacks until the run's first 2xx answer: the flag and waiting list sit behind
 * state.service_reached's lock, the first success sets the flag once and runs the queued callbacks
 * after the lock is released, and later calls run at once.
 */
#include "service/service_reached.h"

#include <utility>
#include <vector>

#include "service/service_request.h"

namespace service {

void when_service_reached(state::AppState& state, std::function<void()> then) {
  {
    auto reached = state.service_reached.lock();
    if (!reached->reached) {
      reached->waiting.push_back(std::move(then));
      return;
    }
  }
  then();
}

void note_service_answer(state::AppState& state, long status) {
  if (!is_success(status)) return;
  std::vector<std::function<void()>> waiting;
  {
    auto reached = state.service_reached.lock();
    if (reached->reached) return;
    reached->reached = true;
    waiting.swap(reached->waiting);
  }
  for (auto& then : waiting) then();
}

}  // namespace service
