/*
 * Carries out the Automations view's commands and builds its snapshot. The four settings commands
 * go through change_settings, which applies a change to the locked Config, saves it and then wakes
 * the connection loop. The snapshot reads one copy of Config plus the runtime state. Answers from
 * a question window become an AskAnswer through ask_answer_from and go to resolve_ask, whose
 * refusal becomes ASK_OVER_TEXT.
 */
#include "automations/automations.h"

#include "automation_base/switches.h"
#include "automations/activity_log.h"
#include "automations/asks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>

namespace automations {
namespace {

constexpr std::string_view CLIPBOARD_SWITCH = "value:clipboard";

// Removes every copy of text, so a list holding it twice loses both; an absent text leaves the
// list unchanged.
void remove_string(std::vector<std::string>& list, const std::string& text) {
  std::erase(list, text);
}

// Changes the settings and saves them under the lock; wakes the connection
// loop after the lock is released. The change is in effect in memory even when
// the save failed, so the loop is woken then too.
base::Status change_settings(const state::StatePtr& state,
                             const std::function<void(config::Config&)>& change) {
  base::Status saved;
  {
    auto settings = state->config.lock();
    change(*settings);
    saved = config::save_config(*settings);
  }
  // Notified only after the lock guard is gone, so the woken loop can take the config lock at
  // once; it is woken even when the save failed, because the change already holds in memory.
  state->automations_wake.notify();
  return saved;
}

base::OrderedJson switch_to_json(const SwitchItem& item) {
  base::OrderedJson j = base::OrderedJson::object();
  j["type"] = item.type;
  j["on"] = item.on;
  // An absent note is written as JSON null rather than left out, so every entry has the same three
  // keys.
  j["note"] = item.note ? base::OrderedJson(*item.note) : base::OrderedJson(nullptr);
  return j;
}

base::OrderedJson switches_to_json(const std::vector<SwitchItem>& items) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& item : items) list.push_back(switch_to_json(item));
  return list;
}

}  // namespace

base::OrderedJson automations_state_to_json(const AutomationsState& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["signed_in"] = s.signed_in;
  j["enabled"] = s.enabled;
  j["status"] = s.status;
  j["error"] = s.error ? base::OrderedJson(*s.error) : base::OrderedJson(nullptr);
  base::OrderedJson subscriptions = base::OrderedJson::array();
  for (const auto& sub : s.subscriptions) {
    base::OrderedJson one = base::OrderedJson::object();
    one["type"] = sub.type;
    one["params"] = base::OrderedJson(sub.params);
    subscriptions.push_back(std::move(one));
  }
  j["subscriptions"] = std::move(subscriptions);
  j["actions"] = switches_to_json(s.actions);
  j["triggers"] = switches_to_json(s.triggers);
  j["values"] = switches_to_json(s.values);
  j["run_commands"] = std::string(config::command_mode_name(s.run_commands));
  j["approved_commands"] = s.approved_commands;
  j["log"] = base::OrderedJson(s.log);
  j["asks"] = base::OrderedJson(s.asks);
  return j;
}

// Config is copied once, so the switch lists and the settings fields below come from the same
// settings; the runtime lock is taken in three separate spells, each released before the next
// step.
AutomationsState automations_state(const state::StatePtr& state) {
  config::Config settings = state->config.copy();
  ComputerFacts facts;
  {
    auto runtime = state->automations_runtime.lock();
    facts = {runtime->can_detect_idle, runtime->can_detect_lock, runtime->has_battery};
  }
  AutomationsState s;
  s.actions = collect_action_switches(settings);
  s.triggers = collect_trigger_switches(facts, settings);
  s.values = collect_value_switches(settings);
  {
    auto runtime = state->automations_runtime.lock();
    s.asks = collect_asks(runtime->asks);
    // An engine that never set a status reads as "off".
    s.status = runtime->connection_status.empty() ? "off" : runtime->connection_status;
    s.error = runtime->connection_error;
    s.subscriptions = runtime->subscriptions;
  }
  s.approved_commands = settings.approved_commands;
  {
    auto runtime = state->automations_runtime.lock();
    for (const auto& entry : collect_log_entries(*runtime)) s.log.push_back(log_entry_to_json(entry));
  }
  // Signed in means a non-empty access token; the token itself is not checked here.
  s.signed_in = !settings.access_token.empty();
  s.enabled = settings.automations;
  s.run_commands = settings.run_commands;
  return s;
}

base::Status set_automations(const state::StatePtr& state, bool enabled) {
  return change_settings(state, [&](config::Config& c) { c.automations = enabled; });
}

base::Status set_run_commands(const state::StatePtr& state, config::CommandMode mode) {
  return change_settings(state, [&](config::Config& c) { c.run_commands = mode; });
}

base::Status forget_command(const state::StatePtr& state, const std::string& command) {
  return change_settings(state,
                         [&](config::Config& c) { remove_string(c.approved_commands, command); });
}

base::Status set_automation_switch(const state::StatePtr& state, const std::string& key, bool on) {
  return change_settings(state, [&](config::Config& c) {
    // The clipboard key is kept in its own setting and never enters automations_off.
    if (key == CLIPBOARD_SWITCH) {
      c.share_clipboard = on;
      return;
    }
    // Removing first keeps the key at most once: turning it off twice leaves one entry, and
    // turning it on removes it entirely.
    remove_string(c.automations_off, key);
    if (!on) c.automations_off.push_back(key);
  });
}

AskAnswer ask_answer_from(std::optional<std::uint64_t> choice, std::optional<std::string> text,
                          std::optional<double> number) {
  AskAnswer answer;
  // Checked in the order choice, text, number: choice 2 given with text "hi" gives Choice 2. A NaN
  // or infinite number with nothing else falls through and leaves the default answer, which the
  // header calls dismissed.
  if (choice) {
    answer.kind = AskAnswer::Kind::Choice;
    answer.choice = *choice;
  } else if (text) {
    answer.kind = AskAnswer::Kind::Text;
    answer.text = std::move(*text);
  } else if (number && std::isfinite(*number)) {
    answer.kind = AskAnswer::Kind::Number;
    answer.number = *number;
  }
  return answer;
}

base::Status ask_answer(std::int64_t id, std::optional<std::uint64_t> choice,
                        std::optional<std::string> text, std::optional<double> number) {
  // A false from resolve_ask, meaning no such question is waiting or it was already answered, is
  // the only failure.
  if (!resolve_ask(id, ask_answer_from(choice, std::move(text), number)))
    return base::error(ASK_OVER_TEXT);
  return base::Status::success();
}

}  // namespace automations
