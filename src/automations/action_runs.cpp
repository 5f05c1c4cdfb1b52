#include "automations/action_runs.h"

#include <algorithm>

#include "actions/actions.h"
#include "automation_base/engine_clock.h"
#include "automations/activity_log.h"
#include "automations/api_call.h"
#include "automations/backoff.h"
#include "automations/owed_reports.h"
#include "base/task_pool.h"
#include "base/utf8.h"
#include "notify/notify.h"
#include "service/sign_in_digest.h"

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

// Result reports wait out an outage here, never on the shared pool: an
// attempt may wait for its answer up to the request's time-out.
constexpr std::size_t REPORT_WORKERS = 8;

base::TaskPool& report_lane() {
  static base::TaskPool* pool = new base::TaskPool(0, REPORT_WORKERS);
  return *pool;
}

// One result on its way: posted until it is taken, refused, answered 409 or
// past the deadline. Between attempts it waits on the timer and holds no
// worker. Every attempt uses the settings of the sign-in the action came to.
// It is owed in the store from before its first attempt until it ends.
struct Report {
  state::StatePtr state;
  std::shared_ptr<const ActionRequest> request;  // none for a report of an earlier run
  std::string sign_in;
  std::string key;
  base::Json body;
  std::int64_t deadline = 0;
  Backoff backoff;
  // An attempt whose answer never came may have been delivered: a 409 after
  // it is that delivery.
  bool maybe_delivered = false;
  std::shared_ptr<void> run;  // the run counts as running until the report ends
};

void attempt_report(const std::shared_ptr<Report>& r);

void retry_later(const std::shared_ptr<Report>& r);

// An attempt on the report lane. A lane that can't start a worker counts as
// one more failed attempt.
void spawn_attempt(const std::shared_ptr<Report>& r) {
  if (report_lane().spawn([r] { attempt_report(r); })) return;
  if (unix_now() <= r->deadline)
    retry_later(r);
  else
    settle_report(r->key);
}

// The next attempt once the back-off has passed.
void retry_later(const std::shared_ptr<Report>& r) {
  engine_after(r->backoff.next(), [r] { spawn_attempt(r); });
}

void attempt_report(const std::shared_ptr<Report>& r) {
  config::Config settings = r->state->config.copy();
  // Signed out, or in again: this sign-in's report can never be sent.
  if (settings.refresh_token != r->sign_in) return settle_report(r->key);
  auto answer = api_call_as(*r->state, settings, "POST", "/automations/device/result", r->body);
  if (answer && answer->status == 409) {
    if (!r->maybe_delivered && r->request && is_question_kind(r->request->type))
      show_answered_elsewhere(*r->request, answer->body);
    return settle_report(r->key);
  }
  if (!answer) r->maybe_delivered = true;
  bool retry = !answer || answer->status == 401 || answer->status == 429 || answer->status >= 500;
  if (!retry || unix_now() > r->deadline) return settle_report(r->key);
  retry_later(r);
}

store::OwedReport owed_of(const Report& r) {
  store::OwedReport owed;
  owed.key = r.key;
  owed.owner = service::sign_in_digest(r.sign_in);
  owed.body = compact_json(r.body);
  owed.deadline_unix_ms = saturating_mul(r.deadline, 1000);
  return owed;
}

void report_result(const state::StatePtr& state, const std::shared_ptr<const ActionRequest>& request,
                   const std::string& sign_in, base::Json body, std::shared_ptr<void> run) {
  auto r = std::make_shared<Report>();
  r->state = state;
  r->request = request;
  r->sign_in = sign_in;
  r->key = report_key(request->id);
  r->body = std::move(body);
  r->deadline = request->expires_at >= 1 ? saturating_add(request->expires_at, RESULT_GRACE)
                                         : saturating_add(unix_now(), RESULT_WINDOW);
  r->run = std::move(run);
  owe_report(owed_of(*r));
  spawn_attempt(r);
}

// Logs the outcome and reports it unless told not to.
void finish_run(const state::StatePtr& state, const std::shared_ptr<const ActionRequest>& shared,
                const std::string& sign_in, const actions::ActionOutcome& outcome,
                std::shared_ptr<void> run) {
  const ActionRequest& request = *shared;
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
  report_result(state, shared, sign_in, result_body(request.id, outcome), std::move(run));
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

void take_up_earlier_reports(const state::StatePtr& state) {
  const std::string sign_in = state->config.copy().refresh_token;
  const std::string owner = service::sign_in_digest(sign_in);
  const std::int64_t now = unix_now();
  for (auto& owed : take_earlier_reports()) {
    auto body = base::parse_json_strict(owed.body);
    // Whole seconds, as the deadline was set.
    const std::int64_t deadline = owed.deadline_unix_ms / 1000;
    if (owner.empty() || owed.owner != owner || now > deadline || !body) {
      settle_report(owed.key);
      continue;
    }
    auto r = std::make_shared<Report>();
    r->state = state;
    r->sign_in = sign_in;
    r->key = owed.key;
    r->body = std::move(*body);
    r->deadline = deadline;
    spawn_attempt(r);
  }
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
      state->action_run_ended.notify();
    }
  };
  auto finished = std::make_shared<Finished>(state, request.id);
  {
    auto runtime = state->automations_runtime.lock();
    const auto& cancelled = runtime->cancelled_action_ids;
    if (std::find(cancelled.begin(), cancelled.end(), request.id) != cancelled.end()) return;
  }
  auto shared_request = std::make_shared<const ActionRequest>(std::move(request));
  std::int64_t now = unix_now();
  if (shared_request->expires_at >= 1 && now > shared_request->expires_at) {
    actions::ActionOutcome outcome;
    outcome.ok = false;
    outcome.message = "expired";
    finish_run(state, shared_request, sign_in, outcome, finished);
    return;
  }
  // A question hands its outcome on later from a pool task; nothing waits here.
  actions::execute_action_then(
      state, *shared_request,
      [state, shared_request, sign_in, finished](actions::ActionOutcome outcome) {
        finish_run(state, shared_request, sign_in, outcome, finished);
      });
}

}  // namespace automations
