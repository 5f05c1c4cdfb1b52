#pragma once
// What the actions offer the automations engine: the executor, which performs
// one action and says how it went, and the trigger watcher, the body of the
// thread "automations". The questions an action asks go back through the one
// function the engine lends (lend_questions).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "automation_base/action_request.h"
#include "base/json.h"
#include "state/app_state.h"

namespace actions {

struct ActionOutcome {
  std::string message;
  base::Json outputs;  // null when none; otherwise an object (keys sorted)
  bool ok = false;
  bool skip_report = false;  // a question called off elsewhere: log, don't report
};

// Where an outcome goes once the action is done.
using OutcomeHandler = std::function<void(ActionOutcome)>;

// Performs the action and hands its outcome to `done`: at once for most kinds;
// a kind that waits for the user (a question, a command's permission) returns
// at once and calls `done` later from a pool task, holding no thread meanwhile.
void execute_action_then(const state::StatePtr& state, const automations::ActionRequest& action,
                         OutcomeHandler done);

// Registers a question, shows it and hands its answer to `then` later.
using AskUserThen = std::function<void(
    const state::StatePtr& state, const automations::ActionRequest& request,
    const std::string& kind, const std::string& title, const std::string& message,
    const std::vector<std::string>& choices, base::Json extra, std::int64_t expires_at,
    std::function<void(automations::AskAnswer)> then)>;

// The engine's questions; until lent, a question is dismissed at once.
void lend_questions(AskUserThen ask);
void ask_user_then(const state::StatePtr& state, const automations::ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at, std::function<void(automations::AskAnswer)> then);

// One event handed on: the trigger, its data and whether it reports the current state.
using FireTrigger = std::function<void(const std::string& type, base::Json data, bool initial)>;

// The trigger watcher: probes what this computer can detect, stores that with
// watcher_ready in the run-time record, then watches the subscribed triggers
// and hands what it sees to `fire`. Never returns.
void trigger_watcher(state::StatePtr state, FireTrigger fire);

// How an app's name is compared with another: trimmed, without a trailing
// ".exe", only its letters and digits, lower-cased.
std::string normalize_app_name(std::string_view name);

// The activity log's detail of an action, at most 300 characters and "…".
std::string action_detail(std::string_view type, const base::Json& params);

}  // namespace actions
