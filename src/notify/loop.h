#pragma once
// The notification long-poll: the one way the service pushes events here.
//
// Started once at setup (a named thread); runs until the process ends, or in
// tests and the harness until its stop token is requested. Before every poll
// it copies the settings: signed out, or both `notifications` and
// `automations` off, it waits for notify_wake alone. Otherwise it holds one
// GET "/notifications/wait" open; notify_wake abandons that poll at once. A
// page's events are routed in order: "send" to sending, "action",
// "action_cancel" and "subscriptions" to the automations engine, everything
// else to the toast dispatcher (a thread of its own, fed by a channel). A
// page's cursor is stored only once what its events left to be done is kept
// (NotifyRouter::route_page); else the page comes back after a back-off. An
// event is routed when its content differs from what was last routed under
// its kind and id, only an id's last version in a page counting
// (routed_events.h): a page that comes back, or comes again to a new
// sign-in, acts on nothing twice, but for file announcements, which a new
// sign-in takes over. A page that belongs to an earlier sign-in is dropped
// whole, yet counts as an answer; a page of this sign-in wakes what waits for
// the service (state::ServiceReach) once its events are routed, before its
// cursor is stored and before any back-off. Failures back off from 3 s
// doubling to 60 s; a wake-up resets the delay. A page too large to keep is
// skipped with one line on stderr: its cursor moves the poll on (held back,
// as any page's, while files of earlier pages are not kept), and an action
// fetch makes up for the actions it held. No lock is held across a
// request, a wait or a receiver.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/wake_signal.h"
#include "config/config.h"
#include "notify/dispatcher.h"
#include "notify/notify.h"
#include "notify/records.h"
#include "service/service_request.h"
#include "state/app_state.h"

namespace notify {

inline constexpr std::chrono::seconds POLL_TOTAL_TIMEOUT{70};
inline constexpr std::chrono::seconds POLL_CONNECT_TIMEOUT{15};
// How long the service is asked to hold a poll.
inline constexpr int POLL_HOLD_SECONDS = 50;
inline constexpr std::chrono::seconds BACKOFF_FIRST{3};
inline constexpr std::chrono::seconds BACKOFF_MAX{60};
inline constexpr std::string_view NOTIFICATION_KINDS = "message,delete,send,";
inline constexpr std::string_view AUTOMATION_KINDS = "action,action_cancel,subscriptions";

// The three texts of notify_status.
inline constexpr const char* STATUS_OFF = "off";
inline constexpr const char* STATUS_RECEIVING = "receiving";
inline constexpr const char* STATUS_RECONNECTING = "reconnecting";

void set_notify_status(const state::StatePtr& state, const char* text);

// The kinds asked for with these settings; none when there is nothing to
// poll for (signed out, or both switches off).
std::optional<std::string> poll_kinds(const config::Config& settings);

// The poll's address: api_url without trailing "/", the path with the hold
// time and the kinds, and "&since=" with the percent-encoded cursor when
// there is one.
std::string poll_url(const config::Config& settings, std::string_view kinds);

// The longest page kept and read whole; a longer one is read through for its
// cursor alone and its events are skipped (page_skipper.h).
inline constexpr std::uint64_t PAGE_KEEP_MAX = service::ANSWER_LIMIT;

struct PollResult {
  enum class Kind { woken, page, skipped, status, failed };
  Kind kind = Kind::failed;
  WaitResponse page;  // page; skipped: `next` alone
  long status = 0;    // status: an answer outside 200-299
  std::uint64_t skipped_bytes = 0;  // skipped: the page's length
};

struct PollTimeouts {
  std::chrono::milliseconds total = POLL_TOTAL_TIMEOUT;
  std::chrono::milliseconds connect = POLL_CONNECT_TIMEOUT;
};

// One poll, abandoned as soon as `wake` is notified (a wake-up stored before
// it ends it at once). The body of an answer outside 200-299 is not read; a
// page longer than `keep_max` is skipped.
PollResult wait_notifications(base::HttpClient& client, const std::string& url,
                              const std::string& access_token, base::WakeSignal& wake,
                              const PollTimeouts& timeouts = {},
                              std::uint64_t keep_max = PAGE_KEEP_MAX);

// Whichever comes first, the delay or the wake-up.
base::WakeResult wait_notified_or_sleep_send(std::chrono::milliseconds delay,
                                             base::WakeSignal& wake);

// Where routed events go. Each runs on the loop's thread and returns at once.
struct NotifyRouter {
  std::function<void(const state::StatePtr&, base::Json)> send_event;
  std::function<void(const state::StatePtr&, base::Json)> accept_action;
  std::function<void(const state::StatePtr&, const base::Json&)> cancel_ask;
  // Starts one action fetch in a task of its own.
  std::function<void(const state::StatePtr&)> start_fetch_actions;
  // Runs the routing of one page's events; what they leave to be done later
  // is in the store when it returns, before the page's cursor is stored. A
  // failure keeps the cursor where it was (the page comes again after a
  // back-off). Called for every page of this sign-in, even one whose events
  // were all routed before, and with nothing to route for a skipped page.
  // Empty: the events are routed as they are.
  std::function<base::Status(const std::function<void()>&)> route_page;
};

// Sending's and the automations engine's entry points.
NotifyRouter default_router();

struct NotifyLoopOptions {
  NotifyRouter router = default_router();
  DispatcherOptions dispatcher;
  PollTimeouts timeouts;
  std::function<base::WakeResult(std::chrono::milliseconds, base::WakeSignal&)> wait_or_sleep =
      wait_notified_or_sleep_send;
};

// The task body; returns only once `stop` is requested.
void notify_loop(state::StatePtr state, NotifyLoopOptions options, std::stop_token stop = {});

}  // namespace notify
