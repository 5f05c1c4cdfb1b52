/*
 * Turns watcher and start-up signals into queued trigger events and posts them to the service one
 * at a time. fire_trigger checks the subscription, appends to the run-time queue with a fresh
 * sequence number and the current refresh token, logs events that are not initial, and wakes the
 * sender. event_sender prunes stale and foreign-sign-in events, sends the front one, and removes
 * it by sequence number once the service answers with anything but a retryable status.
 */
#include "automations/triggers.h"

#include <algorithm>

#include "automation_base/engine_clock.h"
#include "automation_base/subscriptions.h"
#include "automations/activity_log.h"
#include "automations/api_call.h"
#include "automations/backoff.h"

namespace automations {
namespace {

// A data key read as a signed 64-bit integer; 0 for anything else.
std::int64_t data_int(const base::Json& data, const char* key) {
  if (!data.is_object()) return 0;
  auto it = data.find(key);
  if (it == data.end()) return 0;
  // An unsigned value above INT64_MAX reads as 0, as do floating-point numbers and every other
  // type.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string data_text(const base::Json& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Drops what the sender must never post: events past their age and events of
// another sign-in than `sign_in`. The caller holds the run-time lock.
void prune_events(Runtime& runtime, std::int64_t now, const std::string& sign_in) {
  std::int64_t cutoff = now - EVENT_MAX_AGE;
  auto& queue = runtime.trigger_events;
  while (!queue.empty() && queue.front().at < cutoff) queue.pop_front();
  // Matching on the refresh token discards events fired before a sign-out or account change
  // instead of sending them with the new token.
  std::erase_if(queue, [&](const TriggerEvent& e) { return e.sign_in != sign_in; });
}

}  // namespace

std::string trigger_log_detail(const std::string& type, const base::Json& data) {
  // Example: idle with {"minutes": 15} gives "15 min"; a missing or non-integer key gives "0 min".
  if (type == "idle") return std::to_string(data_int(data, "minutes")) + " min";
  if (type == "active") return "after " + std::to_string(data_int(data, "idle_minutes")) + " min";
  if (type == "battery_level") return std::to_string(data_int(data, "level")) + "%";
  if (type == "charging") {
    // Only a JSON true counts as plugged in; a missing key, false or the string "true" reads as
    // unplugged.
    bool plugged = data.is_object() && data.contains("charging") && data["charging"] == true;
    return plugged ? "plugged in" : "unplugged";
  }
  if (type == "screen") return data_text(data, "state");
  if (type == "app_started" || type == "app_closed") return data_text(data, "app");
  return {};
}

base::Json event_body(const TriggerEvent& event) {
  base::Json body = base::Json::object();
  body["at"] = event.at;
  body["data"] = event.data;
  // Written only when true, so ordinary events carry no initial key.
  if (event.initial) body["initial"] = true;
  body["type"] = event.type;
  return body;
}

void fire_trigger(state::AppState& state, std::string type, base::Json data, bool initial) {
  config::Config settings = state.config.copy();
  // When subscription_params yields nothing for this type, the event is neither queued, logged nor
  // woken for.
  if (!subscription_params(state, settings, type)) return;
  std::int64_t now = unix_now();
  std::string detail = initial ? std::string() : trigger_log_detail(type, data);
  {
    auto runtime = state.automations_runtime.lock();
    auto& queue = runtime->trigger_events;
    while (queue.size() >= EVENT_QUEUE_LIMIT) queue.pop_front();
    TriggerEvent event;
    event.type = type;
    event.data = std::move(data);
    event.at = now;
    event.initial = initial;
    // The run-wide sequence number lets the sender remove this exact event even after pruning or
    // trimming shifted it.
    event.seq = runtime->next_event_seq++;
    event.sign_in = settings.refresh_token;
    queue.push_back(std::move(event));
  }
  if (!initial) {
    LogEntry entry;
    entry.time = static_cast<std::uint64_t>(now);
    entry.kind = "trigger";
    entry.what = std::move(type);
    entry.detail = std::move(detail);
    append_log(state, std::move(entry));
  }
  state.events_wake.notify();
}

void event_sender(state::StatePtr state, std::stop_token stop) {
  Backoff backoff;
  while (!stop.stop_requested()) {
    config::Config settings = state->config.copy();
    std::optional<TriggerEvent> front;
    {
      auto runtime = state->automations_runtime.lock();
      prune_events(*runtime, unix_now(), settings.refresh_token);
      // A copy of the front is taken so the request runs without the lock.
      if (!runtime->trigger_events.empty()) front = runtime->trigger_events.front();
    }
    if (!front) {
      wait_notified_or_sleep(state->events_wake, EVENT_IDLE_WAIT);
      continue;
    }
    auto answer = api_call_as(*state, settings, "POST", "/automations/device/event",
                              event_body(*front));
    // Transport failure, 401 and any 5xx keep the event at the front and retry it after the
    // back-off.
    if (!answer || answer->status == 401 || answer->status >= 500) {
      engine_sleep(backoff.next());
      continue;
    }
    if (answer->status == 429) {
      std::uint64_t wait = answer->retry_after.value_or(EVENT_RETRY_AFTER_DEFAULT.count());
      // Retry-After is clamped: none gives 30 s, 0 gives 1 s, 3600 gives 600 s; the back-off is
      // left unchanged.
      wait = std::clamp(wait, EVENT_RETRY_AFTER_MIN, EVENT_RETRY_AFTER_MAX);
      engine_sleep(std::chrono::seconds(wait));
      continue;
    }
    // Delivered (or refused for good): remove that very event, wherever it is now.
    {
      auto runtime = state->automations_runtime.lock();
      std::erase_if(runtime->trigger_events,
                    [&](const TriggerEvent& e) { return e.seq == front->seq; });
    }
    backoff.reset();
  }
}

}  // namespace automations
