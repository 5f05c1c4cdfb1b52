#pragma once
// Questions to the user. ask_user_then registers the question, shows its
// toast (and its window for typed answers) and returns; the first answer or
// the end of its time ends the wait, which removes the question, closes its
// toast and window and hands the outcome on from a pool task. No thread waits
// meanwhile: the deadlines sit on one timer (ask_timer.h). Every answer goes
// through resolve_ask, except a cancellation (cancel_ask), the action fetch,
// a sign-out (end_signed_out_asks) and a newer question beyond ASK_WAIT_LIMIT,
// which ends the oldest as expired; whichever takes the question's sender
// first is the answer that counts. The wait is timed on the boot clock, which
// counts the time asleep: a question whose time ran out is expired, whatever
// the wall clock says, and an answer after its time is refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automation_base/action_request.h"
#include "automation_base/ask_end.h"
#include "automations/automations.h"
#include "base/json.h"
#include "notify/notify.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::int64_t ASK_WAIT_MAX = 86400;  // seconds
inline constexpr std::int64_t ASK_WAIT_MIN = 1;
// At most this many questions wait at once; a newer one ends the oldest.
inline constexpr std::size_t ASK_WAIT_LIMIT = 600;

void ask_user_then(const state::StatePtr& state, const ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at, std::function<void(AskAnswer)> then);

// The same, waiting for the outcome on the calling thread.
AskAnswer ask_user(const state::StatePtr& state, const ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at);

// One toast button per choice, answering the question with its index.
std::vector<notify::ToastButton> choice_buttons(const std::vector<std::string>& choices,
                                                std::int64_t id);

// The question toast.
notify::Toast ask_toast(const Ask& ask);

// The waiting questions as the window sees them, in registration order.
std::vector<base::OrderedJson> collect_asks(const std::vector<PendingAsk>& asks);
base::OrderedJson ask_to_json(const Ask& ask);

// Closes the question window "ask-<id>" on the main thread.
void close_ask_window(std::int64_t id);

}  // namespace automations
