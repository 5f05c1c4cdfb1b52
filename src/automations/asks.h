#pragma once
// Questions to the user. ask_user registers the question, shows its toast
// (and its window for typed answers), waits for the first answer or the end
// of its time, removes it and closes its toast and window. Every answer goes
// through resolve_ask, except a cancellation (cancel_ask) and the action fetch;
// whichever takes the question's sender first is the answer that counts.

#include <cstdint>
#include <string>
#include <vector>

#include "automations/action_request.h"
#include "automations/automations.h"
#include "base/json.h"
#include "notify/notify.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::int64_t ASK_WAIT_MAX = 86400;  // seconds
inline constexpr std::int64_t ASK_WAIT_MIN = 1;

AskAnswer ask_user(const state::StatePtr& state, const ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at);

// The words of a question called off elsewhere.
std::string ask_end_text(const std::string& reason, const std::string& device);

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
