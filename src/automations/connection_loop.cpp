/*
 * Keeps the device announced to the automations service while someone is signed in.
 * start_automations installs the app, notes a recent boot, arranges for reports owed from an
 * earlier run, and starts three detached named threads: the connection loop, the event sender and
 * the trigger watcher. Each connection round copies the settings and builds the capabilities on
 * the task pool. It PUTs them only when their compact text differs from the last accepted one,
 * then GETs the subscriptions and fires the start-up trigger at most once. The shared run-time
 * record is locked only for short steps, never across a request.
 */
#include "automations/connection_loop.h"

#include <pthread.h>

#include <future>
#include <thread>

#include "actions/actions.h"
#include "automation_base/engine_clock.h"
#include "automation_base/subscriptions.h"
#include "automations/action_runs.h"
#include "automations/api_call.h"
#include "automations/app_cell.h"
#include "automations/automations.h"
#include "automations/backoff.h"
#include "automations/capabilities.h"
#include "automations/owed_reports.h"
#include "automations/triggers.h"
#include "base/task_pool.h"
#include "store/program_store.h"

namespace automations {
namespace {

// The capabilities built on a worker of the pool; an error text when the job
// failed.
base::Result<base::Json> build_on_pool(const state::StatePtr& state, const config::Config& settings,
                                       const LoopParts& parts) {
  // Shared between this caller and the worker: the worker fills the promise and the caller blocks
  // on its future.
  auto job = std::make_shared<std::promise<base::Result<base::Json>>>();
  auto result = job->get_future();
  const bool started = base::TaskPool::shared().spawn([job, state, settings, parts] {
    // Any exception becomes an error value, so a job that started always sets the promise and the
    // wait below ends.
    try {
      // A missing apps or reach function gives an empty list or a default DesktopReach, so the
      // round does not fail.
      auto apps = parts.apps ? parts.apps() : std::vector<platform::StartMenuApp>{};
      DesktopReach reach = parts.reach ? parts.reach() : DesktopReach{};
      job->set_value(build_capabilities(*state, settings, apps, parts.version, reach));
    } catch (const std::exception& e) {
      job->set_value(base::error(std::string("the capabilities job failed: ") + e.what()));
    }
  });
  // A refused job never sets the value this would wait for.
  if (!started) return base::error("the capabilities job couldn't start");
  // Blocks the loop's thread until the worker has set the value.
  return result.get();
}

void wait_for_watcher(state::AppState& state) {
  // Polls up to WATCHER_READY_CHECKS times, WATCHER_READY_PAUSE apart (50 × 100 ms, about 5 s),
  // then goes on whether or not the watcher became ready.
  for (int i = 0; i < WATCHER_READY_CHECKS; ++i) {
    if (state.automations_runtime.lock()->watcher_ready) return;
    engine_sleep(WATCHER_READY_PAUSE);
  }
}

// Clearing the announced text makes the next announce PUT again; clearing the queue drops events
// fired under the previous sign-in.
void forget_announcement(Runtime& runtime) {
  runtime.announced_capabilities.clear();
  runtime.trigger_events.clear();
}

}  // namespace

void note_pending_startup(state::AppState& state) {
  EngineClock clock = engine_clock();
  // Only a start within STARTUP_UPTIME_LIMIT seconds of boot counts: at 899 s of uptime it is
  // noted, at 900 s it is not.
  if (clock.uptime_seconds() > STARTUP_UPTIME_LIMIT) return;
  std::int64_t now = clock.unix_now();
  state.automations_runtime.lock()->pending_startup = now;
}

base::Status announce(const state::StatePtr& state, const config::Config& settings,
                      const LoopParts& parts) {
  auto caps = build_on_pool(state, settings, parts);
  if (!caps) return base::error(caps.error());
  std::string text = compact_json(*caps);
  // The text is stored only after a 2xx PUT, so a failed PUT is retried next round and an
  // unchanged capability set costs no request.
  bool unchanged = state->automations_runtime.lock()->announced_capabilities == text;
  if (!unchanged) {
    auto put = api_call_as(*state, settings, "PUT", "/automations/device/capabilities", *caps);
    if (!put) return base::error(put.error());
    // A 404 gets its own text for the Automations tab instead of the generic server error.
    if (put->status == 404) return base::error(NO_AUTOMATIONS_TEXT);
    if (put->status < 200 || put->status > 299)
      return base::error(server_error_text(put->status, put->body));
    state->automations_runtime.lock()->announced_capabilities = text;
  }
  auto subs = api_call_as(*state, settings, "GET", "/automations/device/subscriptions", std::nullopt);
  if (!subs) return base::error(subs.error());
  if (subs->status < 200 || subs->status > 299)
    return base::error(server_error_text(subs->status, subs->body));
  std::vector<Subscription> list = collect_subscriptions(subs->body);
  std::optional<std::int64_t> startup;
  {
    auto runtime = state->automations_runtime.lock();
    runtime->subscriptions = std::move(list);
    runtime->report_current = true;
    startup = runtime->pending_startup;
    runtime->pending_startup.reset();
  }
  // The action fetch runs on the pool, so the round does not wait for it.
  base::TaskPool::shared().spawn([state] { fetch_actions(state); });
  if (startup) {
    // fire_trigger may queue nothing when start-up is not subscribed, so the last event is checked
    // before its time is set back to the moment noted at start.
    fire_trigger(*state, "startup", base::Json::object(), false);
    auto runtime = state->automations_runtime.lock();
    if (!runtime->trigger_events.empty() && runtime->trigger_events.back().type == "startup")
      runtime->trigger_events.back().at = *startup;
  }
  return base::Status::success();
}

void capabilities_loop(state::StatePtr state, LoopParts parts, std::stop_token stop) {
  wait_for_watcher(*state);
  Backoff backoff;
  std::string last_refresh_token;
  while (!stop.stop_requested()) {
    // A fresh copy each round picks up sign-ins, sign-outs and token changes.
    config::Config settings = state->config.copy();
    // Signed out: status, subscriptions, announced text and queued events are cleared, so nothing
    // of the old account outlasts the wait.
    if (settings.access_token.empty()) {
      {
        auto runtime = state->automations_runtime.lock();
        runtime->connection_status.clear();
        runtime->subscriptions.clear();
        forget_announcement(*runtime);
      }
      // Woken by the next sign-in; the stop check needs a bounded wait.
      wait_notified_or_sleep(state->automations_wake, CONNECTION_RECHECK);
      continue;
    }
    // A changed refresh token means another sign-in; forgetting the announcement re-PUTs the
    // capabilities under it and drops the earlier sign-in's events.
    if (settings.refresh_token != last_refresh_token) {
      last_refresh_token = settings.refresh_token;
      forget_announcement(*state->automations_runtime.lock());
    }
    {
      auto runtime = state->automations_runtime.lock();
      // Set only when empty, so a ready or error status stays shown while a later round runs.
      if (runtime->connection_status.empty()) runtime->connection_status = "connecting";
    }
    base::Status round = announce(state, settings, parts);
    if (round) {
      backoff.reset();
      {
        auto runtime = state->automations_runtime.lock();
        runtime->connection_status = "ready";
        runtime->connection_error.reset();
      }
      wait_notified_or_sleep(state->automations_wake, CONNECTION_RECHECK);
    } else {
      {
        auto runtime = state->automations_runtime.lock();
        runtime->connection_status = "error";
        runtime->connection_error = round.error();
      }
      auto wait = backoff.next();
      // A wake-up, such as a new sign-in, starts the back-off over, so the next failure waits the
      // shortest step again.
      if (wait_notified_or_sleep(state->automations_wake, wait) == base::WakeResult::Woken)
        backoff.reset();
    }
  }
}

void start_automations(const state::AppHandle& app, const state::StatePtr& state) {
  // Nothing starts when the app could not be installed.
  if (!install_automations_app(app, state)) return;
  note_pending_startup(*state);
  // What an earlier run still owed goes out once the store can be read and
  // the service answers, however late the store comes.
  store::when_store_ready([state] {
    keep_unkept_reports();
    state->service_reach.when_up([state] {
      base::TaskPool::shared().spawn([state] { take_up_earlier_reports(state); });
    });
  });
  LoopParts parts;
  parts.version = app.version;
  if (auto platform = app.platform; platform && platform->desktop_apps)
    parts.apps = [apps = platform->desktop_apps] { return apps->find_start_menu_shortcuts(); };
  if (auto platform = app.platform)
    parts.reach = [media = platform->media_control, windows = platform->windows] {
      return probe_desktop_reach(media.get(), windows.get());
    };
  // Threads are detached and named; each lambda holds its own copy of the state pointer.
  auto spawn = [](const char* name, std::function<void()> body) {
    std::thread t(std::move(body));
    pthread_setname_np(t.native_handle(), name);
    t.detach();
  };
  // The default stop token never requests a stop, so this loop runs for the life of the program.
  spawn("auto-connect", [state, parts] { capabilities_loop(state, parts); });
  spawn("auto-events", [state] { event_sender(state); });
  spawn("automations", [state] {
    actions::trigger_watcher(state, [state](const std::string& type, base::Json data, bool initial) {
      fire_trigger(*state, type, std::move(data), initial);
    });
  });
}

}  // namespace automations
