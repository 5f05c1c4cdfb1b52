#pragma once
// What the rest of the program uses of the automations engine: its start at
// setup, the questions (asks) and their answers, and the bodies of the
// automation commands of the window.
//
// The four settings commands change Config under its lock and save it there,
// then wake the connection loop after the lock is released. A failed save
// answers its text and keeps the change in memory (and still wakes the loop,
// which works from memory).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automation_base/switches.h"
#include "base/json.h"
#include "base/result.h"
#include "config/config.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/automations_runtime.h"

namespace automations {

// The Automations view's snapshot.
struct AutomationsState {
  bool signed_in = false;
  bool enabled = false;
  std::string status;  // "off", "connecting", "ready" or "error"
  std::optional<std::string> error;
  std::vector<Subscription> subscriptions;
  std::vector<SwitchItem> actions;
  std::vector<SwitchItem> triggers;
  std::vector<SwitchItem> values;
  config::CommandMode run_commands = config::CommandMode::off;
  std::vector<std::string> approved_commands;
  std::vector<base::OrderedJson> log;   // activity-log entries, newest first
  std::vector<base::OrderedJson> asks;  // waiting questions, in registration order
};

// The JSON object of the snapshot, keys in field order.
base::OrderedJson automations_state_to_json(const AutomationsState& s);

// Starts the engine once at setup: its loops and the trigger watcher.
void start_automations(const state::AppHandle& app, const state::StatePtr& state);

// The snapshot of the Automations view; never fails.
AutomationsState automations_state(const state::StatePtr& state);

// Turns automations on or off.
base::Status set_automations(const state::StatePtr& state, bool enabled);

// Sets the run-command consent mode.
base::Status set_run_commands(const state::StatePtr& state, config::CommandMode mode);

// Removes the command from the allowed commands (saves and wakes even when absent).
base::Status forget_command(const state::StatePtr& state, const std::string& command);

// Turns one switch on or off; "value:clipboard" is share_clipboard.
base::Status set_automation_switch(const state::StatePtr& state, const std::string& key, bool on);

// Empties the activity log and deletes its file.
void clear_automation_log(const state::StatePtr& state);

// A copy of the waiting question with that id as its JSON object, if any.
std::optional<base::OrderedJson> ask_get(const state::StatePtr& state, std::int64_t id);

// The answer the question window gives: the choice when given, else the text
// when given, else the number when given and finite, else dismissed.
AskAnswer ask_answer_from(std::optional<std::uint64_t> choice, std::optional<std::string> text,
                          std::optional<double> number);

// The error of an answer that no waiting question takes.
inline constexpr const char* ASK_OVER_TEXT = "This question is over.";

// Builds the answer (ask_answer_from) and hands it to resolve_ask; fails with
// ASK_OVER_TEXT when the question is no longer waiting for one.
base::Status ask_answer(std::int64_t id, std::optional<std::uint64_t> choice,
                        std::optional<std::string> text, std::optional<double> number);

// Hands the answer to the waiting question with that id; false (the answer
// dropped) when there is none or it was already answered.
bool resolve_ask(std::int64_t id, AskAnswer answer);

// Ends every waiting question asked under another sign-in than the current
// one (all of them once signed out): they leave the list at once, their
// toasts and windows close, and no result is reported for them.
void end_signed_out_asks(const state::StatePtr& state);

// How long a sign-out waits for the results of answers already taken.
inline constexpr std::chrono::seconds SIGN_OUT_REPORT_WAIT{5};

// The first half of a sign-out: the current sign-in's questions take no more
// answers and end; returns once the runs of the answers already taken have
// reported them, or after `limit`.
void let_answered_reports_out(const state::StatePtr& state, std::chrono::milliseconds limit);

// The second half, once the tokens have changed: the sign-in now current takes
// answers again (even when the service gave the same one back), and the
// questions of any other end.
void end_sign_in_change(const state::StatePtr& state);

// Opens (or shows and focuses) the question window "ask-<id>" on the main thread.
void open_ask_window(std::int64_t id);

// Takes in one action pushed by the long-poll or listed by fetch_actions.
void accept_action(const state::StatePtr& state, base::Json action);

// Asks the service for its open actions; the body of a detached task.
void fetch_actions(const state::StatePtr& state);

// The service called off an action ("action_cancel" event).
void cancel_ask(const state::StatePtr& state, const base::Json& event);

}  // namespace automations
