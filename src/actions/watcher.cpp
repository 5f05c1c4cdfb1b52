/*
 * Polls the desktop every WATCH_PERIOD and turns what changed into trigger events. start probes
 * the parts and publishes what can be detected together with watcher_ready; each cycle copies the
 * config, takes and clears the report_current flag, then runs the wake, idle, apps, screen and
 * battery steps in that order. Each step checks its subscriptions through params and keeps its own
 * last-seen state in members, which it resets when nothing subscribes, so a later subscription
 * starts afresh. While report is set, steps fire the present state with initial set to true
 * instead of only changes.
 */
#include "actions/watcher.h"

#include <algorithm>
#include <thread>

#include "actions/actions.h"
#include "actions/app_processes.h"
#include "automation_base/subscriptions.h"

namespace actions {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

WatcherClock system_watcher_clock() {
  WatcherClock c;
  c.wall_seconds = [] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A time before 1970 gives 0; the division drops the milliseconds.
    return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms / 1000);
  };
  c.monotonic = [] { return Clock::now(); };
  c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return c;
}

std::vector<std::uint64_t> idle_thresholds(const base::Json& params) {
  std::vector<std::uint64_t> out;
  if (!params.is_object()) return out;
  auto it = params.find("minutes");
  if (it == params.end()) return out;
  auto take = [&](const base::Json& v) {
    // Values outside 1..240 or not whole are dropped, and duplicates removed: [30, 5, 30, 0] gives
    // [5, 30].
    if (auto m = json_whole_number(v); m && *m >= 1 && *m <= 240) out.push_back(*m);
  };
  if (it->is_array())
    for (const auto& v : *it) take(v);
  else
    take(*it);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TriggerWatcher::TriggerWatcher(state::StatePtr state, DesktopParts parts, WatcherClock clock, FireTrigger fire)
    : state_(std::move(state)), parts_(std::move(parts)), clock_(std::move(clock)), fire_(std::move(fire)) {}

void TriggerWatcher::start() {
  // Lock detection counts as available only when a first lock reading succeeds.
  bool idle = parts_.idle && parts_.idle->can_read_idle();
  bool lock = parts_.lock && parts_.lock->is_locked().has_value();
  has_battery_ = parts_.power && parts_.power->has_battery();
  {
    auto runtime = state_->automations_runtime.lock();
    runtime->can_detect_idle = idle;
    runtime->can_detect_lock = lock;
    runtime->has_battery = has_battery_;
    runtime->watcher_ready = true;
  }
  // Baselines for wake_check; without them the first cycle would compare against zero.
  last_wall_ = clock_.wall_seconds();
  last_tick_ = clock_.monotonic();
}

void TriggerWatcher::run() {
  start();
  for (;;) {
    clock_.sleep(WATCH_PERIOD);
    cycle();
  }
}

std::optional<base::Json> TriggerWatcher::params(const config::Config& settings, const char* type) {
  return automations::subscription_params(*state_, settings, type);
}

void TriggerWatcher::cycle() {
  config::Config settings = state_->config.copy();
  bool report = false;
  {
    auto runtime = state_->automations_runtime.lock();
    // Read and cleared under one lock, so each request is reported by exactly one cycle.
    report = runtime->report_current;
    runtime->report_current = false;
  }
  wake_check(settings);
  // The reading is published every cycle, even when absent; without one idle_step is skipped and
  // the idle peak is kept.
  std::optional<std::uint64_t> idle = parts_.idle ? parts_.idle->idle_seconds() : std::nullopt;
  state_->automations_runtime.lock()->idle_seconds = idle;
  if (idle) idle_step(settings, report, *idle);
  apps_step(settings, report);
  screen_step(settings, report);
  battery_step(settings, report);
}

void TriggerWatcher::wake_check(const config::Config& settings) {
  std::int64_t now = clock_.wall_seconds();
  auto tick = clock_.monotonic();
  // Compares how far the wall clock moved with the monotonic time elapsed: last_wall 1000, elapsed
  // 2 and now 1300 give 1300 - 1002 = 298, above WAKE_GAP, so a startup event with woke fires.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(tick - last_tick_).count();
  last_tick_ = tick;
  if (now - (last_wall_ + elapsed) > WAKE_GAP && params(settings, "startup"))
    fire_("startup", {{"woke", true}}, false);
  last_wall_ = now;
}

void TriggerWatcher::idle_step(const config::Config& settings, bool report,
                               std::optional<std::uint64_t> reading) {
  // The caller passes only a reading that is set.
  std::uint64_t idle = *reading;
  auto idle_params = params(settings, "idle");
  bool active = params(settings, "active").has_value();
  std::vector<std::uint64_t> thresholds = idle_params ? idle_thresholds(*idle_params) : std::vector<std::uint64_t>{};
  struct Event {
    const char* type;
    base::Json data;
    bool initial;
  };
  std::vector<Event> queue;
  // An idle stretch counts from 60 seconds; dropping below that fires active with the peak's whole
  // minutes (a peak of 190 s gives 1... 3 minutes at 190 is wrong: 190 / 60 gives 3) and re-arms
  // every threshold.
  if (idle >= 60) {
    idle_peak_ = std::max(idle_peak_, idle);
  } else {
    if (idle_peak_ >= 60 && active) queue.push_back({"active", {{"idle_minutes", idle_peak_ / 60}}, false});
    idle_peak_ = 0;
    fired_minutes_.clear();
  }
  if (idle_params) {
    if (report) queue.push_back({"idle", {{"minutes", idle / 60}}, true});
    // Each threshold fires once per stretch: with [5, 30] and 400 s idle, 5 fires once. During a
    // report, thresholds already reached are marked fired but not queued, since the report event
    // carries the current minutes.
    for (std::uint64_t m : thresholds)
      if (idle >= 60 * m && fired_minutes_.insert(m).second && !report)
        queue.push_back({"idle", {{"minutes", m}}, false});
  }
  // Events are fired only after the state above is updated.
  for (auto& e : queue) fire_(e.type, std::move(e.data), e.initial);
}

void TriggerWatcher::refresh_processes() {
  // The table is built on first use; apps_step drops it when nothing subscribes.
  if (!process_table_) process_table_.emplace();
  auto& table = *process_table_;
  ++process_pass_;
  for (const platform::ProcessId& id : parts_.processes->list_ids()) {
    auto it = table.find(id.pid);
    // A pid seen again with another instance is a reused pid and is treated as a new process
    // below.
    if (it != table.end() && it->second.instance == id.instance) {
      ProcessEntry& entry = it->second;
      entry.pass = process_pass_;
      // Read once more on the next pass: a launcher seen before it started
      // its program keeps the same id. Later, a process that turned into
      // another program is read again, each one every few cycles (those whose
      // program can't be read, kernel threads and other users' processes, not).
      bool reread = !entry.settled;
      entry.settled = true;
      // The pid spreads the rechecks across passes: with a period of 3, pid 7 is checked when the
      // pass number modulo 3 is 1.
      if (!reread && entry.info.exe_path &&
          static_cast<std::uint64_t>(id.pid) % EXEC_CHECK_CYCLES == process_pass_ % EXEC_CHECK_CYCLES)
        reread = parts_.processes->read_program(id.pid) != entry.info.exe_path;
      if (reread)
        if (auto info = parts_.processes->read_process(id.pid, true); info && !(*info == entry.info)) {
          entry.info = *info;
          entry.names = process_names(*info);
          entry.match_round = 0;
        }
      continue;
    }
    // A new process, or another program that took the id of one that ended.
    if (it != table.end()) table.erase(it);
    if (auto info = parts_.processes->read_process(id.pid, true))
      table.emplace(id.pid, ProcessEntry{*info, process_names(*info), id.instance, process_pass_, {}, 0, false});
  }
  // Entries not seen in this pass belong to processes that ended.
  std::erase_if(table, [&](const auto& entry) { return entry.second.pass != process_pass_; });
}

void TriggerWatcher::apps_step(const config::Config& settings, bool report) {
  auto started_params = params(settings, "app_started");
  auto closed_params = params(settings, "app_closed");
  // With no process source or no subscription, all app state is forgotten, so the next
  // subscription primes again instead of firing for apps already running.
  if (!parts_.processes || (!started_params && !closed_params)) {
    process_table_.reset();
    apps_running_.clear();
    windowed_apps_.clear();
    apps_primed_ = false;
    return;
  }
  AppParams started = started_params ? read_app_params(*started_params) : AppParams{};
  AppParams closed = closed_params ? read_app_params(*closed_params) : AppParams{};
  // Each entry once by its normalised name, the first one written wins.
  std::vector<std::string> union_apps, union_names;
  std::set<std::string> seen;
  for (const auto* list : {&started.apps, &closed.apps})
    for (const auto& app : *list)
      if (std::string name = normalize_app_name(app); seen.insert(name).second) {
        union_apps.push_back(app);
        union_names.push_back(std::move(name));
      }
  // The cycle that primes only records what runs; it fires nothing unless report is set.
  bool primed = apps_primed_;
  apps_primed_ = true;
  refresh_processes();
  bool any = (started_params && started.any) || (closed_params && closed.any);

  // Which apps a process matches is worked out once per process and app list.
  if (union_names != matched_names_) {
    matched_names_ = union_names;
    ++match_round_;
  }
  std::map<std::string, std::string> now_running;
  for (auto& [pid, entry] : *process_table_) {
    if (entry.match_round != match_round_) {
      entry.apps.clear();
      for (std::size_t i = 0; i < union_names.size(); ++i)
        if (std::any_of(entry.names.begin(), entry.names.end(),
                        [&](const std::string& n) { return n.find(union_names[i]) != std::string::npos; }))
          entry.apps.push_back(i);
      entry.match_round = match_round_;
    }
    // try_emplace keeps the first process found for an app; the table is unordered, so which
    // process name is kept when several match is unspecified.
    for (std::size_t i : entry.apps) now_running.try_emplace(union_apps[i], entry.info.name);
  }

  struct Event {
    const char* type;
    std::string app, process;
    bool initial;
  };
  std::vector<Event> queue;
  // When primed, the report covers only apps that were running last cycle; those new this cycle
  // get the ordinary event below.
  if (report && started_params)
    for (const auto& [app, process] : now_running)
      if (name_equals_any_app(started.apps, app) && (!primed || apps_running_.count(app)))
        queue.push_back({"app_started", app, process, true});
  if (primed) {
    for (const auto& [app, process] : now_running)
      if (!apps_running_.count(app) && started_params && name_equals_any_app(started.apps, app))
        queue.push_back({"app_started", app, process, false});
    for (const auto& [app, process] : apps_running_)
      if (!now_running.count(app) && closed_params && name_equals_any_app(closed.apps, app))
        queue.push_back({"app_closed", app, process, false});
  }
  apps_running_ = std::move(now_running);

  // Windowed programs are tracked only when some subscription sets any and a window source exists.
  if (!any || !parts_.windows) {
    windowed_apps_.clear();
  } else {
    std::set<std::string> now_windowed;
    for (std::int64_t pid : parts_.windows->window_process_ids())
      if (auto it = process_table_->find(pid); it != process_table_->end())
        now_windowed.insert(strip_exe(it->second.info));
    if (primed) {
      // A windowed program that matches no listed app fires under its stripped name, used for both
      // app and process.
      for (const auto& name : now_windowed)
        if (!windowed_apps_.count(name) && started_params && started.any &&
            !name_contains_any_app(union_apps, name))
          queue.push_back({"app_started", name, name, false});
      for (const auto& name : windowed_apps_)
        if (!now_windowed.count(name) && closed_params && closed.any && !name_contains_any_app(union_apps, name))
          queue.push_back({"app_closed", name, name, false});
    }
    windowed_apps_ = std::move(now_windowed);
  }
  for (auto& e : queue) fire_(e.type, {{"app", e.app}, {"process", e.process}}, e.initial);
}

void TriggerWatcher::screen_step(const config::Config& settings, bool report) {
  if (!params(settings, "screen") || !parts_.lock) {
    last_screen_.reset();
    return;
  }
  // A reading that failed says nothing: it is not an unlock.
  std::optional<bool> reading = foreground_process(*parts_.lock);
  if (!reading) return;
  bool locked = *reading;
  const char* text = locked ? "locked" : "unlocked";
  // A report fires the present state; otherwise only a change from a known earlier reading fires,
  // so the first reading after subscribing is silent.
  if (report)
    fire_("screen", {{"state", text}}, true);
  else if (last_screen_ && *last_screen_ != locked)
    fire_("screen", {{"state", text}}, false);
  last_screen_ = locked;
}

void TriggerWatcher::battery_step(const config::Config& settings, bool report) {
  // Counted before the early returns so the reading cadence keeps going.
  ++cycle_count_;
  if (!has_battery_) return;
  auto level_params = params(settings, "battery_level");
  bool charging_subscribed = params(settings, "charging").has_value();
  if (!level_params && !charging_subscribed) {
    last_charging_.reset();
    return;
  }
  // Outside a report, power is read every POWER_READ_CYCLES cycles (15 × 2 s = 30 s), or at once
  // when there is no earlier reading.
  if (!report && cycle_count_ % POWER_READ_CYCLES != 0 && last_charging_) return;
  auto reading = parts_.power->read_power();
  // A level above 100 is discarded along with the whole reading.
  if (!reading || reading->level > 100) return;
  std::uint8_t level = reading->level;
  bool charging = reading->charging;
  auto source = charging ? "ac" : "";
  // The first reading after subscribing is fired as initial, like a report.
  if (report || !last_charging_) {
    if (level_params) fire_("battery_level", {{"charging", charging}, {"level", level}}, true);
    if (charging_subscribed) fire_("charging", {{"charging", charging}, {"source", source}}, true);
  } else {
    if (level_params) {
      bool crossed = false;
      for (std::uint8_t x : read_levels(*level_params))
        if ((last_level_ > x && level <= x) || (last_level_ < x && level >= x)) crossed = true;
      if (crossed) fire_("battery_level", {{"charging", charging}, {"level", level}}, false);
    }
    if (charging_subscribed && charging != *last_charging_)
      fire_("charging", {{"charging", charging}, {"source", source}}, false);
  }
  last_charging_ = charging;
  last_level_ = level;
}

void trigger_watcher(state::StatePtr state, FireTrigger fire) {
  // Wires the real desktop parts and clock; run never returns.
  TriggerWatcher watcher(state, desktop(), system_watcher_clock(), std::move(fire));
  watcher.run();
}

}  // namespace actions
