#pragma once
// One run per accepted action: skip it when the service called it off, check
// its expiry, perform it, log it and report the result, retrying with the
// back-off until the result's deadline. A 409 shows the answered-elsewhere
// toast. The report is sent only with the sign-in that the action came to,
// and is kept in the store until it ends, so that a restart sends it too.

#include <cstdint>

#include "actions/actions.h"
#include "automation_base/action_request.h"
#include "base/json.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::size_t RESULT_MESSAGE_CHARS = 200;
inline constexpr std::int64_t RESULT_GRACE = 120;       // seconds after expires_at
inline constexpr std::int64_t RESULT_WINDOW = 900;      // seconds without an expiry
inline constexpr const char* ANSWERED_ELSEWHERE_TITLE = "Already answered on another device";

void run_action_task(ActionRequest request, const state::StatePtr& state);

// Sends the reports an earlier run still owed, those of the current sign-in
// whose deadline has not passed; the others are forgotten. Run once the
// service has answered (a task: it reads the store).
void take_up_earlier_reports(const state::StatePtr& state);

// The result as posted: keys sorted, "outputs" only when not null.
base::Json result_body(std::int64_t id, const actions::ActionOutcome& outcome);

}  // namespace automations
