#include "automations/action_runs.h"

#include <algorithm>

#include "actions/actions.h"
#include "automation_base/engine_clock.h"
#include "automations/activity_log.h"
#include "automations/api_call.h"
#include "automations/backoff.h"
#include "base/utf8.h"
#include "notify/notify.h"

namespace automations {
namespace {

void show_answered_elsewhere(const ActionRequest& request, const base::Json& body) {
  notify::Toast toast;
  toast.tag = "vantrel-ask-" + std::to_string(request.id);
  auto error = body.is_object() ? body.find("error") : body.end();
  toast.title = body.is_object() && error != body.end() && error->is_string()
                    ? error->get<std::string>()
                    : ANSWERED_ELSEWHERE_TITLE;
  toast.body = "From \u201c" + request.automation + "\u201d";
  toast.priority = 2;
  notify::show_toast(std::move(toast));
}

bool is_question_kind(const std::string& type) {
  return type == "ask" || type == "ask_text" || type == "ask_number";
}

// Posts the result until it is taken, refused, answered 409 or past the
// deadline. Every attempt uses the settings of the sign-in the action came to.
// A 409 after an attempt whose answer never came is that attempt's delivery.
void report_result(const state::StatePtr& state, const ActionRequest& request,
                   const std::string& sign_in, const base::Json& body) {
  std::int64_t now = unix_now();
  std::int64_t deadline = request.expires_at >= 1 ? saturating_add(request.expires_at, RESULT_GRACE)
                                                  : saturating_add(now, RESULT_WINDOW);
  Backoff backoff;
  bool maybe_delivered = false;
  for (;;) {
    config::Config settings = state->config.copy();
    if (settings.refresh_token != sign_in) return;
    auto answer = api_call_as(*state, settings, "POST", "/automations/device/result", body);
    if (answer && answer->status == 409) {
      if (!maybe_delivered && is_question_kind(request.type))
        show_answered_elsewhere(request, answer->body);
      return;
    }
    if (!answer) maybe_delivered = true;
    bool retry = !answer || answer->status == 401 || answer->status == 429 ||
                 answer->status >= 500;
    if (!retry) return;
    if (unix_now() > deadline) return;
    engine_sleep(backoff.next());
  }
}

// Logs the outcome and reports it unless told not to.
void finish_run(const state::StatePtr& state, const ActionRequest& request,
                const std::string& sign_in, const actions::ActionOutcome& outcome) {
  LogEntry entry;
  entry.time = static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now(), 0));
  entry.automation = request.automation;
  entry.kind = "action";
  entry.what = request.type;
  entry.detail = actions::action_detail(request.type, request.params);
  entry.ok = outcome.ok;
  entry.message = outcome.message;
  entry.test = request.test;
  append_log(*state, std::move(entry));
  if (outcome.skip_report) return;
  report_result(state, request, sign_in, result_body(request.id, outcome));
}

}  // namespace

base::Json result_body(std::int64_t id, const actions::ActionOutcome& outcome) {
  base::Json body = base::Json::object();
  body["id"] = id;
  body["message"] = std::string(base::utf8_prefix(outcome.message, RESULT_MESSAGE_CHARS));
  body["ok"] = outcome.ok;
  if (!outcome.outputs.is_null()) body["outputs"] = outcome.outputs;
  return body;
}

void run_action_task(ActionRequest request, const state::StatePtr& state) {
  std::string sign_in = state->config.copy().refresh_token;
  // The id leaves the running ids when the run is over, however it ends.
  struct Finished {
    state::StatePtr state;
    std::int64_t id;
    ~Finished() {
      auto runtime = state->automations_runtime.lock();
      auto& running = runtime->running_action_ids;
      auto it = std::find(running.begin(), running.end(), id);
      if (it != running.end()) running.erase(it);
    }
  };
  auto finished = std::make_shared<Finished>(state, request.id);
  {
    auto runtime = state->automations_runtime.lock();
    const auto& cancelled = runtime->cancelled_action_ids;
    if (std::find(cancelled.begin(), cancelled.end(), request.id) != cancelled.end()) return;
  }
  std::int64_t now = unix_now();
  if (request.expires_at >= 1 && now > request.expires_at) {
    actions::ActionOutcome outcome;
    outcome.ok = false;
    outcome.message = "expired";
    finish_run(state, request, sign_in, outcome);
    return;
  }
  // A question hands its outcome on later from a pool task; nothing waits here.
  auto shared_request = std::make_shared<const ActionRequest>(std::move(request));
  actions::execute_action_then(
      state, *shared_request,
      [state, shared_request, sign_in, finished](actions::ActionOutcome outcome) {
        finish_run(state, *shared_request, sign_in, outcome);
      });
}

}  // namespace automations
