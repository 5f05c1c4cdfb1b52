/*
 * Runs one action to an outcome and holds the shared helpers its handlers use. execute_action_then
 * checks that the kind is known and not switched off. It then looks in the waiting table first and
 * the blocking table second; each path either calls done or hands it on to a waiting handler. The
 * question hook set by lend_questions sits under a mutex and is copied out before each use.
 * blocking_form turns a waiting handler into one that returns its outcome by blocking on a
 * promise.
 */
#include "actions/executor.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

#include "actions/handlers.h"
#include "automation_base/engine_clock.h"
#include "automation_base/kinds.h"
#include "automation_base/switches.h"

namespace actions {
namespace {

std::mutex g_questions_mutex;
AskUserThen g_questions;

}  // namespace

void lend_questions(AskUserThen ask) {
  std::lock_guard<std::mutex> l(g_questions_mutex);
  g_questions = std::move(ask);
}

void ask_user_then(const state::StatePtr& state, const automations::ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at, std::function<void(automations::AskAnswer)> then) {
  AskUserThen ask;
  {
    std::lock_guard<std::mutex> l(g_questions_mutex);
    // The hook is copied under the lock and called outside it, so a long question does not hold
    // the mutex and lend_questions can replace the hook meanwhile.
    ask = g_questions;
  }
  if (!ask) {
    // Until lend_questions has run, every question is answered at once with an empty AskAnswer.
    then(automations::AskAnswer{});
    return;
  }
  ask(state, request, kind, title, message, choices, std::move(extra), expires_at, std::move(then));
}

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
  // An expires_at of 0 or below means no expiry.
  return action.expires_at > 0 && action.expires_at < unix_now();
}

std::int64_t ask_deadline(const automations::ActionRequest& action) {
  std::int64_t now = unix_now();
  // Example: now 1000 with expires_at 2000 gives 2000; with expires_at 0 or 900 it gives 1600.
  if (now < action.expires_at) return std::min(now + ASK_LONGEST_WAIT, action.expires_at);
  return now + ASK_DEFAULT_WAIT;
}

ActionOutcome run_blocking_outcome(std::function<ActionOutcome()> job) {
  auto outcome = run_blocking_job<ActionOutcome>(std::move(job));
  // A job that threw reports CRASHED_TEXT as its failure.
  return outcome ? std::move(*outcome) : failed(CRASHED_TEXT);
}

const HandlerTable& action_handlers() {
  // Built once on first use; initializing a function-local static is thread-safe in C++.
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

const WaitingHandlerTable& waiting_handlers() {
  static const WaitingHandlerTable table = [] {
    WaitingHandlerTable t;
    add_waiting_question_handlers(t);
    add_waiting_command_handler(t);
    return t;
  }();
  return table;
}

ActionHandler blocking_form(WaitingHandler handler) {
  return [handler = std::move(handler)](const state::StatePtr& state,
                                        const automations::ActionRequest& action,
                                        const base::Json& params, const config::Config& settings) {
    // The promise sits in a shared_ptr so the callback handed to the handler keeps it alive
    // wherever it runs; get waits until that callback is called.
    auto done = std::make_shared<std::promise<ActionOutcome>>();
    auto outcome = done->get_future();
    handler(state, action, params, settings, [done](ActionOutcome o) { done->set_value(std::move(o)); });
    return outcome.get();
  };
}

void execute_action_then(const state::StatePtr& state, const automations::ActionRequest& action,
                         OutcomeHandler done) {
  config::Config settings = state->config.copy();
  // An unknown kind and a known kind without a handler get different messages.
  if (!automations::is_action_kind(action.type))
    return done(failed("This version of the desktop app can't do \u201c" + action.type + "\u201d"));
  if (auto refusal = automations::action_block_reason(settings, action.type))
    return done(failed(refusal->text));
  const auto& waiting = waiting_handlers();
  // A kind in the waiting table never reaches the blocking table; its handler receives done
  // itself.
  if (auto handler = waiting.find(action.type); handler != waiting.end())
    return handler->second(state, action, action.params, settings, std::move(done));
  const auto& table = action_handlers();
  auto handler = table.find(action.type);
  if (handler == table.end()) return done(not_built_yet(action.type));
  done(handler->second(state, action, action.params, settings));
}

}  // namespace actions
