// "run_command": a command line run with the user's consent.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "actions/desktop_parts.h"
#include "actions/handlers.h"
#include "actions/params.h"
#include "automation_base/ask_end.h"
#include "base/utf8.h"
#include "notify/notify.h"

namespace actions {
namespace {

using Kind = automations::AskAnswer::Kind;

constexpr std::size_t COMMAND_CHARS = 1000;
constexpr std::int64_t PERMISSION_WAIT = 300;  // seconds

// The command as sent: a JSON string, trimmed; anything else is empty.
std::string read_command(const base::Json& params) {
  if (!params.is_object()) return {};
  auto it = params.find("command");
  if (it == params.end() || !it->is_string()) return {};
  return std::string(base::trim_unicode(it->get_ref<const std::string&>()));
}

std::chrono::seconds command_timeout(const base::Json& params) {
  auto t = param_number(params, "timeout_s");
  return std::chrono::seconds(t ? static_cast<std::int64_t>(std::clamp(std::trunc(*t), 1.0, 300.0)) : 30);
}

bool is_approved(const state::StatePtr& state, const std::string& command) {
  auto settings = state->config.lock();
  const auto& approved = settings->approved_commands;
  return std::find(approved.begin(), approved.end(), command) != approved.end();
}

// Adds the command once; a failed save keeps it in memory for the next save.
void approve(const state::StatePtr& state, const std::string& command) {
  auto settings = state->config.lock();
  auto& approved = settings->approved_commands;
  if (std::find(approved.begin(), approved.end(), command) != approved.end()) return;
  approved.push_back(command);
  (void)config::save_config(*settings);
}

// The permission question's answer as a refusal, or none when allowed.
std::optional<ActionOutcome> permission_refusal(const state::StatePtr& state, const std::string& command,
                                                const automations::AskAnswer& answer) {
  switch (answer.kind) {
    case Kind::Choice:
      if (answer.choice == 0) {
        approve(state, command);
        return std::nullopt;
      }
      return failed("Not run: you didn't allow it on the computer");
    case Kind::Text:
    case Kind::Number: return failed("Not run: you didn't allow it on the computer");
    case Kind::Dismissed:
    case Kind::Expired: return failed("Not run: nobody allowed it on the computer");
    case Kind::Ended: {
      ActionOutcome o = failed(automations::ask_end_text(answer.reason, answer.device));
      o.skip_report = true;
      return o;
    }
  }
  return failed("Not run: nobody allowed it on the computer");
}

// Asks whether the command may run; `then` gets the refusal, or none when allowed.
void ask_permission(const state::StatePtr& state, const automations::ActionRequest& action,
                    const std::string& command,
                    std::function<void(std::optional<ActionOutcome>)> then) {
  std::string message = "\u201c" + action.automation +
                        "\u201d wants to run this command on this computer:\n" + command;
  std::int64_t expires = std::min(unix_now() + PERMISSION_WAIT, ask_deadline(action));
  ask_user_then(state, action, "permission", "Allow this command?", message,
                {"Allow", "Don't allow"}, nullptr, expires,
                [state, command, then = std::move(then)](automations::AskAnswer answer) {
                  then(permission_refusal(state, command, answer));
                });
}

void show_ran_toast(const automations::ActionRequest& action, const std::string& command) {
  notify::Toast toast;
  toast.tag = "vantrel-auto-" + std::to_string(action.id);
  toast.title = "\u201c" + action.automation + "\u201d ran a command";
  toast.body = shorten_text(command, 200);
  toast.priority = 2;
  notify::show_toast(std::move(toast));
}

// Runs the allowed command and says how it went.
ActionOutcome run_allowed(const automations::ActionRequest& action, const base::Json& params,
                          const std::string& command) {
  if (is_expired(action)) return failed("expired");

  std::chrono::seconds limit = command_timeout(params);
  auto result = run_blocking_job<base::Result<platform::CommandOutcome>>([command, limit] {
    auto runner = desktop().runner;
    if (!runner) return base::Result<platform::CommandOutcome>(base::error("this desktop can't run commands"));
    return runner->run_shell_command(command, limit);
  });
  show_ran_toast(action, command);
  if (!result) return failed(std::string("Couldn't run it: ") + CRASHED_TEXT);
  if (!result->ok()) return failed("Couldn't run it: " + result->error());
  const platform::CommandOutcome& ran = result->value();
  base::Json outputs = {{"exit_code", ran.exit_code}, {"output", ran.output}};
  ActionOutcome outcome;
  if (ran.timed_out)
    outcome = failed("Stopped after " + std::to_string(limit.count()) + " s (it took too long)");
  else if (ran.exit_code != 0)
    outcome = failed("Exited with code " + std::to_string(ran.exit_code));
  else
    outcome = succeeded("Finished (exit code 0)");
  outcome.outputs = std::move(outputs);
  return outcome;
}

void run_command_action(const state::StatePtr& state, const automations::ActionRequest& action,
                        const base::Json& params, const config::Config&, OutcomeHandler done) {
  std::string command = read_command(params);
  if (command.empty()) return done(failed("The command is empty"));
  if (base::utf8_length(command) > COMMAND_CHARS)
    return done(failed("The command is too long (1000 characters at most)"));
  config::CommandMode mode = state->config.lock()->run_commands;
  if (mode == config::CommandMode::off) return done(failed("Run commands is off in the desktop app"));
  if (mode == config::CommandMode::ask && !is_approved(state, command)) {
    ask_permission(state, action, command,
                   [action, params, command, done = std::move(done)](std::optional<ActionOutcome> refusal) {
                     done(refusal ? std::move(*refusal) : run_allowed(action, params, command));
                   });
    return;
  }
  done(run_allowed(action, params, command));
}

}  // namespace

void add_command_handler(HandlerTable& table) { table["run_command"] = blocking_form(run_command_action); }

void add_waiting_command_handler(WaitingHandlerTable& table) { table["run_command"] = run_command_action; }

}  // namespace actions
