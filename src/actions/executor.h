#pragma once
// Performs one action and says how it went. The executor checks the kind and
// the user's switches, then hands the action to the handler of its kind from
// the handler table (actions/handlers.h). It never fails: every refusal and
// error is an outcome with ok false and one short sentence.

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "actions/actions.h"
#include "automation_base/action_request.h"
#include "base/json.h"
#include "base/task_pool.h"
#include "state/app_state.h"

namespace actions {

inline constexpr const char* CRASHED_TEXT = "It crashed";
inline constexpr std::int64_t ASK_DEFAULT_WAIT = 600;  // seconds
inline constexpr std::int64_t ASK_LONGEST_WAIT = 86400;

ActionOutcome failed(std::string message);
ActionOutcome succeeded(std::string message, base::Json outputs = nullptr);

// Whole seconds since 1970 of the engine's clock.
std::int64_t unix_now();
// expires_at > 0 and already past.
bool is_expired(const automations::ActionRequest& action);
// When the action's question stops waiting: at most a day ahead, sooner when
// the action expires sooner, ten minutes without a limit or when already past.
std::int64_t ask_deadline(const automations::ActionRequest& action);

// Runs a blocking job on the pool and waits for it (in place when already on
// one of its workers); none when the job ended without a result (it threw).
template <class T>
std::optional<T> run_blocking_job(std::function<T()> job) {
  std::optional<T> value;
  base::TaskPool::shared().run_and_wait([&value, &job] {
    try {
      value = job();
    } catch (const std::exception&) {
      value.reset();  // reported by the caller as a crash
    }
  });
  return value;
}

// A blocking handler: its outcome, or "It crashed".
ActionOutcome run_blocking_outcome(std::function<ActionOutcome()> job);

}  // namespace actions
