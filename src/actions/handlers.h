#pragma once
// The handler table of the executor: one handler per action kind. Each family
// of kinds adds its handlers in its own file through one add_* function; a kind
// of ACTION_KINDS with no handler answers that this build can't do it yet.

#include <functional>
#include <map>
#include <string>

#include "actions/executor.h"
#include "config/config.h"

namespace actions {

// A handler gets the state, the action, its params and the settings copy the
// executor took; blocking work goes through run_blocking_outcome.
using ActionHandler = std::function<ActionOutcome(const state::StatePtr& state,
                                                  const automations::ActionRequest& action,
                                                  const base::Json& params,
                                                  const config::Config& settings)>;

using HandlerTable = std::map<std::string, ActionHandler, std::less<>>;

// A handler of a kind that waits for the user: it hands its outcome to `done`
// (from a pool task) instead of returning it.
using WaitingHandler = std::function<void(const state::StatePtr& state,
                                          const automations::ActionRequest& action,
                                          const base::Json& params, const config::Config& settings,
                                          OutcomeHandler done)>;

using WaitingHandlerTable = std::map<std::string, WaitingHandler, std::less<>>;

// The kinds that wait for the user: the questions and "run_command".
const WaitingHandlerTable& waiting_handlers();
void add_waiting_question_handlers(WaitingHandlerTable& table);
void add_waiting_command_handler(WaitingHandlerTable& table);

// The handler's blocking form, for the handler table: waits for its outcome.
ActionHandler blocking_form(WaitingHandler handler);

// "ask", "ask_text", "ask_number" (question_actions.cpp).
void add_question_handlers(HandlerTable& table);
// "notify", "open_url", "open_app", "clipboard" (desktop actions).
void add_desktop_handlers(HandlerTable& table);
// "media", "set_volume", "lock_screen", "speak", "ring", "get_values".
void add_device_handlers(HandlerTable& table);
// "run_command".
void add_command_handler(HandlerTable& table);

// Built once from the add_* functions.
const HandlerTable& action_handlers();

// The outcome of a kind this build has no handler for.
ActionOutcome not_built_yet(const std::string& type);

}  // namespace actions
