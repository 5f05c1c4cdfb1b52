#include "actions/executor.h"

#include <algorithm>

#include "actions/handlers.h"
#include "automations/engine_clock.h"
#include "automations/kinds.h"
#include "automations/switches.h"

namespace actions {

ActionOutcome failed(std::string message) {
  ActionOutcome o;
  o.message = std::move(message);
  return o;
}

ActionOutcome succeeded(std::string message, base::Json outputs) {
  ActionOutcome o;
  o.message = std::move(message);
  o.outputs = std::move(outputs);
  o.ok = true;
  return o;
}

std::int64_t unix_now() { return automations::unix_now(); }

bool is_expired(const automations::ActionRequest& action) {
  return action.expires_at > 0 && action.expires_at < unix_now();
}

std::int64_t ask_deadline(const automations::ActionRequest& action) {
  std::int64_t now = unix_now();
  if (now < action.expires_at) return std::min(now + ASK_LONGEST_WAIT, action.expires_at);
  return now + ASK_DEFAULT_WAIT;
}

ActionOutcome run_blocking_outcome(std::function<ActionOutcome()> job) {
  auto outcome = run_blocking_job<ActionOutcome>(std::move(job));
  return outcome ? std::move(*outcome) : failed(CRASHED_TEXT);
}

const HandlerTable& action_handlers() {
  static const HandlerTable table = [] {
    HandlerTable t;
    add_question_handlers(t);
    add_desktop_handlers(t);
    add_device_handlers(t);
    add_command_handler(t);
    return t;
  }();
  return table;
}

ActionOutcome not_built_yet(const std::string& type) {
  return failed("This build of the desktop app can't do \u201c" + type + "\u201d yet");
}

ActionOutcome execute_action(const state::StatePtr& state, const automations::ActionRequest& action) {
  config::Config settings = state->config.copy();
  if (!automations::is_action_kind(action.type))
    return failed("This version of the desktop app can't do \u201c" + action.type + "\u201d");
  if (auto refusal = automations::action_block_reason(settings, action.type))
    return failed(refusal->text);
  const auto& table = action_handlers();
  auto handler = table.find(action.type);
  if (handler == table.end()) return not_built_yet(action.type);
  return handler->second(state, action, action.params, settings);
}

}  // namespace actions
