/*
 * Runs the long-poll on one thread and starts and joins a toast-dispatcher thread, which it feeds
 * plain notification events through a channel. Each pass copies the settings, picks the kinds to
 * poll for and holds one wait request. Its result becomes a page to route, a skipped page, a token
 * refresh or a back-off. Cursors are written to the live settings only while the same refresh
 * token is there.
 */
#include "notify/loop.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <vector>

#include "automations/automations.h"
#include "base/percent.h"
#include "base/step_probe.h"
#include "notify/page_skipper.h"
#include "notify/routed_events.h"
#include "base/task_pool.h"
#include "send/download_queue.h"
#include "send/send.h"
#include "service/service_request.h"
#include "service/service_url.h"
#include "service/sign_in_digest.h"
#include "service/token_refresh.h"

namespace notify {
namespace {

using std::chrono::milliseconds;

bool is_2xx(long status) { return status >= 200 && status <= 299; }

PollResult outcome(PollResult::Kind kind, long status = 0) {
  PollResult r;
  r.kind = kind;
  r.status = status;
  return r;
}

// If no cursor can be read from the page that was read through, the poll counts as failed.
PollResult skipped_page(const PageSkipper& skipper) {
  auto next = skipper.finish();
  if (!next) return outcome(PollResult::Kind::failed);
  PollResult r = outcome(PollResult::Kind::skipped);
  r.page.next = std::move(next).value();
  r.skipped_bytes = skipper.bytes();
  return r;
}

// The loop's own state; only its thread touches it.
class Loop {
 public:
  Loop(state::StatePtr state, NotifyLoopOptions options, std::stop_token stop)
      : state_(std::move(state)), options_(std::move(options)), stop_(std::move(stop)) {}

  void run() {
    std::thread dispatcher([this, options = options_.dispatcher]() mutable {
      toast_dispatcher(events_, std::move(options));
    });
    pthread_setname_np(dispatcher.native_handle(), "toasts");
    {
      // A stop request wakes any wait on notify_wake, so the current pass returns and the loop's
      // condition is checked again.
      std::stop_callback wake_on_stop(stop_, [this] { state_->notify_wake.notify(); });
      while (!stop_.stop_requested()) pass();
    }
    events_.close();
    dispatcher.join();
  }

 private:
  void pass() {
    const config::Config snapshot = state_->config.copy();
    std::optional<std::string> kinds;
    if (!snapshot.access_token.empty()) kinds = poll_kinds(snapshot);
    // With no kinds (signed out, or both switches off), the pass only waits for notify_wake.
    if (!kinds) return idle_wait();
    // This only moves the status from off to receiving, so a reconnecting status stays until a
    // page arrives. With automations alone, the poll still runs while the status is off.
    if (snapshot.notifications) {
      if (get_notify_status(state_) == STATUS_OFF) set_notify_status(state_, STATUS_RECEIVING);
    } else {
      set_notify_status(state_, STATUS_OFF);
    }

    PollResult result = wait_notifications(client_, poll_url(snapshot, *kinds),
                                           snapshot.access_token, state_->notify_wake,
                                           options_.timeouts);
    if (stop_.stop_requested()) return;
    // A page counts as an answer once its events are routed (handle_page).
    if (result.kind == PollResult::Kind::skipped ||
        (result.kind == PollResult::Kind::status && result.status < 500))
      state_->service_reach.answered();
    // A wake-up resets the back-off without waiting. A 401 leads to one refresh at most; a second
    // 401 in a row backs off, because refreshed_once_ stays set until a page or a back-off clears
    // it.
    switch (result.kind) {
      case PollResult::Kind::woken:
        backoff_ = BACKOFF_FIRST;
        return;
      case PollResult::Kind::page:
        return handle_page(snapshot, std::move(result.page));
      case PollResult::Kind::skipped:
        return handle_skipped_page(snapshot, result);
      case PollResult::Kind::status:
        if (result.status == 401 && !refreshed_once_) return refresh(snapshot);
        return back_off(snapshot);
      case PollResult::Kind::failed:
        return back_off(snapshot);
    }
  }

  void idle_wait() {
    set_notify_status(state_, STATUS_OFF);
    state_->notify_wake.wait();
  }

  // The poll used a copy, so a sign-out or a new sign-in during the poll shows up here as a
  // different or missing token in the live settings.
  bool same_sign_in(const config::Config& snapshot) {
    auto live = state_->config.lock();
    return live->refresh_token == snapshot.refresh_token && !live->access_token.empty();
  }

  // A page of this sign-in came: receiving again, the back-off starts over.
  void page_arrived(const config::Config& snapshot, bool fetch_actions) {
    set_notify_status(state_, snapshot.notifications ? STATUS_RECEIVING : STATUS_OFF);
    // A back-off wait ran its full length: actions sent meanwhile are fetched.
    if ((fetch_actions || backoff_ != BACKOFF_FIRST) && options_.router.start_fetch_actions)
      options_.router.start_fetch_actions(state_);
    backoff_ = BACKOFF_FIRST;
    refreshed_once_ = false;
  }

  // What waits for the service runs once the page's events are routed: a
  // download it wakes finds the announcements that gave it to this sign-in.
  void handle_page(const config::Config& snapshot, WaitResponse page) {
    if (!same_sign_in(snapshot)) return state_->service_reach.answered();
    auto route_all = [&] {
      // Events are checked against what was already routed under this sign-in's digest, and fresh
      // holds one flag per event. Events are moved out, so page.events is not read afterwards,
      // while page.next stays intact.
      const std::vector<bool> fresh =
          routed_.fresh(service::sign_in_digest(snapshot.refresh_token), page.events);
      for (std::size_t i = 0; i < page.events.size(); ++i)
        if (fresh[i]) route(std::move(page.events[i]));
    };
    const bool kept = keep_page(route_all);
    state_->service_reach.answered();
    if (!kept) return hold_page(snapshot);
    page_arrived(snapshot, false);
    if (auto cursor = cursor_from_value(page.next)) store_cursor(snapshot, *cursor);
  }

  // Its events are lost; actions among them are fetched again. Without a new
  // cursor the same page would come back at once: that counts as a failure.
  void handle_skipped_page(const config::Config& snapshot, const PollResult& result) {
    if (!same_sign_in(snapshot)) return;
    auto cursor = cursor_from_value(result.page.next);
    // A cursor equal to the stored one would fetch the same oversized page again.
    const bool moves_on = cursor && *cursor != snapshot.notify_cursor;
    // Files of earlier pages not yet kept hold the cursor here as well.
    if (moves_on && !keep_page([] {})) return hold_page(snapshot);
    std::fprintf(stderr, "notifications: skipped a page of %llu bytes, more than %llu%s\n",
                 static_cast<unsigned long long>(result.skipped_bytes),
                 static_cast<unsigned long long>(PAGE_KEEP_MAX),
                 moves_on ? "" : ", and it gives no new cursor");
    if (!moves_on) return back_off(snapshot);
    page_arrived(snapshot, true);
    store_cursor(snapshot, *cursor);
  }

  // Runs a page's routing; false when what it left to be done is not all
  // kept, and the page's cursor must not be stored.
  bool keep_page(const std::function<void()>& route_events) {
    if (!options_.router.route_page) {
      route_events();
      return true;
    }
    return static_cast<bool>(options_.router.route_page(route_events));
  }

  // The service answered, so the status says so; the page comes back once
  // the wait is over, its cursor not stored. The store tells its trouble.
  void hold_page(const config::Config& snapshot) {
    // Unlike back_off, this leaves the status receiving, because the service did answer. The delay
    // still doubles if the wait times out.
    set_notify_status(state_, snapshot.notifications ? STATUS_RECEIVING : STATUS_OFF);
    refreshed_once_ = false;
    wait_backoff();
  }

  void route(base::Json event) {
    // Each known kind is skipped when its hook is empty, and subscriptions only wake the
    // automations. Any other kind reaches the dispatcher if read_event accepts it, and is dropped
    // otherwise.
    const std::string kind = event_kind(event);
    const NotifyRouter& r = options_.router;
    if (kind == "action_cancel") {
      if (r.cancel_ask) r.cancel_ask(state_, event);
    } else if (kind == "subscriptions") {
      state_->automations_wake.notify();
    } else if (kind == "action") {
      if (r.accept_action) r.accept_action(state_, std::move(event));
    } else if (kind == "send") {
      if (r.send_event) r.send_event(state_, std::move(event));
    } else if (auto e = read_event(event)) {
      events_.send(std::move(e).value());
    }
  }

  void store_cursor(const config::Config& snapshot, const std::string& cursor) {
    auto live = state_->config.lock();
    // Nothing is written when the cursor is unchanged, or when another sign-in now holds the
    // settings. This way an old page never moves a new sign-in's cursor.
    if (cursor == live->notify_cursor || live->refresh_token != snapshot.refresh_token) return;
    live->notify_cursor = cursor;
    // A failed save keeps the cursor in memory until the next save.
    (void)config::save_config(*live);
    base::step_reached("cursor stored");
  }

  void refresh(const config::Config& snapshot) {
    if (service::refresh_access_token(*state_, snapshot)) {
      refreshed_once_ = true;
      return;
    }
    back_off(snapshot);
  }

  void back_off(const config::Config& snapshot) {
    refreshed_once_ = false;
    set_notify_status(state_, snapshot.notifications ? STATUS_RECONNECTING : STATUS_OFF);
    wait_backoff();
  }

  void wait_backoff() {
    // Each timed-out wait doubles the delay up to BACKOFF_MAX (3, 6, 12, 24, 48, then 60 s). A
    // wake-up before the delay ends resets it to 3 s.
    if (options_.wait_or_sleep(backoff_, state_->notify_wake) == base::WakeResult::TimedOut)
      backoff_ = std::min<milliseconds>(backoff_ * 2, BACKOFF_MAX);
    else
      backoff_ = BACKOFF_FIRST;
  }

  state::StatePtr state_;
  NotifyLoopOptions options_;
  std::stop_token stop_;
  base::HttpClient client_;
  base::Channel<Event> events_;
  milliseconds backoff_ = BACKOFF_FIRST;
  bool refreshed_once_ = false;
  // A page whose cursor was not stored comes back, or comes again to a new
  // sign-in: what it held was acted on.
  RoutedEvents routed_;
};

}  // namespace

std::string get_notify_status(const state::StatePtr& state) {
  std::string status = state->notify_status.copy();
  // An empty status, before the loop first sets one, reads as off.
  return status.empty() ? STATUS_OFF : status;
}

void set_notify_status(const state::StatePtr& state, const char* text) {
  state->notify_status.set(text);
}

std::optional<std::string> poll_kinds(const config::Config& s) {
  if (s.access_token.empty()) return std::nullopt;
  // NOTIFICATION_KINDS ends with a comma, so the two lists join into one comma-separated list.
  if (s.notifications) return std::string(NOTIFICATION_KINDS) + std::string(AUTOMATION_KINDS);
  if (s.automations) return std::string(AUTOMATION_KINDS);
  return std::nullopt;
}

std::string poll_url(const config::Config& s, std::string_view kinds) {
  std::string path = "/notifications/wait?timeout=" + std::to_string(POLL_HOLD_SECONDS) +
                     "&kinds=" + std::string(kinds);
  if (!s.notify_cursor.empty()) path += "&since=" + base::url_encode(s.notify_cursor);
  return service::join_api_path(s.api_url, path);
}

PollResult wait_notifications(base::HttpClient& client, const std::string& url,
                              const std::string& access_token, base::WakeSignal& wake,
                              const PollTimeouts& timeouts, std::uint64_t keep_max) {
  base::CancelToken cancel;
  // The watch is set up before the stored wake-up is taken. A wake-up that arrives between the two
  // still cancels the request.
  auto watch = wake.watch([&cancel] { cancel.cancel(); });
  if (wake.take()) return outcome(PollResult::Kind::woken);
  // The token never travels in clear off this machine.
  if (!service::may_carry_token(url)) return outcome(PollResult::Kind::failed);

  base::HttpRequest req;
  req.url = url;
  req.headers.push_back({"Authorization", "Bearer " + access_token});
  req.total_timeout = timeouts.total;
  req.connect_timeout = timeouts.connect;
  req.cancel = &cancel;
  long head_status = 0;
  // Refusing a non-2xx head keeps the body unread. head_status keeps the status for when that
  // refusal makes perform fail.
  req.on_head = [&head_status](const base::HttpResponse& head) {
    head_status = head.status;
    return is_2xx(head.status);
  };
  std::string body;
  std::optional<PageSkipper> skipper;
  // Pieces collect while the body stays within keep_max. The first piece that would pass the limit
  // starts a skipper: it is fed the kept text, that memory is released, and every later piece goes
  // to it. For example, with keep_max 100, pieces of 60 and 50 bytes keep 60, then feed the
  // skipper 60 and 50.
  req.on_body = [&](std::string_view piece) {
    if (!skipper && body.size() + piece.size() <= keep_max) {
      body.append(piece);
      return true;
    }
    if (!skipper) {
      skipper.emplace();
      skipper->feed(body);
      std::string().swap(body);
    }
    return skipper->feed(piece);
  };
  base::HttpResult res = client.perform(req);
  if (!res.ok()) {
    // The stored wake-up is consumed, so the next pass's take does not end its poll at once.
    if (res.error().kind == base::HttpFailure::cancelled) {
      wake.take();
      return outcome(PollResult::Kind::woken);
    }
    // A failure after a refused head reports the head's status rather than a plain failure.
    if (head_status != 0 && !is_2xx(head_status))
      return outcome(PollResult::Kind::status, head_status);
    return outcome(PollResult::Kind::failed);
  }
  if (!is_2xx(res->status)) return outcome(PollResult::Kind::status, res->status);
  if (skipper) return skipped_page(*skipper);
  auto page = read_wait_response(body);
  if (!page) return outcome(PollResult::Kind::failed);
  PollResult r = outcome(PollResult::Kind::page);
  r.page = std::move(page).value();
  return r;
}

base::WakeResult wait_notified_or_sleep_send(std::chrono::milliseconds delay,
                                             base::WakeSignal& wake) {
  return wake.wait_for(delay);
}

NotifyRouter default_router() {
  NotifyRouter r;
  r.send_event = sending::handle_send_event;
  r.accept_action = automations::accept_action;
  r.cancel_ask = automations::cancel_ask;
  r.route_page = sending::with_download_queue_batch;
  r.start_fetch_actions = [](const state::StatePtr& state) {
    base::TaskPool::shared().spawn([state] { automations::fetch_actions(state); });
  };
  return r;
}

void notify_loop(state::StatePtr state, NotifyLoopOptions options, std::stop_token stop) {
  Loop(std::move(state), std::move(options), std::move(stop)).run();
}

void notify_loop(state::StatePtr state) { notify_loop(std::move(state), NotifyLoopOptions{}); }

}  // namespace notify
