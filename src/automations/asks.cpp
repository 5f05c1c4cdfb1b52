#include "automations/asks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "automation_base/engine_clock.h"
#include "automations/action_intake.h"
#include "automations/app_cell.h"
#include "automations/ask_timer.h"
#include "base/task_pool.h"
#include "base/utf8.h"

namespace automations {
namespace {

// The wait before ending a question again when the pool refused its task.
constexpr std::chrono::milliseconds FINISH_RETRY{1000};

std::string ask_tag(std::int64_t id) { return "vantrel-ask-" + std::to_string(id); }

// Takes the sender of the first waiting question with that id, if still there.
std::optional<AnswerSender> take_sender(Runtime& runtime, std::int64_t id) {
  for (auto& pending : runtime.asks) {
    if (pending.ask.id != id) continue;
    if (!pending.answer) return std::nullopt;
    std::optional<AnswerSender> taken = std::move(pending.answer);
    pending.answer.reset();
    return taken;
  }
  return std::nullopt;
}

std::string event_text(const base::Json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}


// One question's wait: over at its answer (or its closed channel) or at the
// end of its time, whichever comes first; then `then` runs on the task pool.
struct Waiting {
  state::StatePtr state;
  std::shared_ptr<AnswerSlot> slot;
  // Sees the answer's wake-up; declared after the slot, so it goes first.
  struct Watch {
    base::WakeSignal::Watch watch;
    Watch(base::WakeSignal& signal, std::function<void()> on_notify)
        : watch(signal.watch(std::move(on_notify))) {}
  };
  std::unique_ptr<Watch> watch;
  std::int64_t id = 0;
  std::uint64_t registered = 0;  // its entry in the list of questions
  // expires_at on the engine's boot clock, which also times the wait: moving
  // the wall clock meanwhile changes neither, and the time asleep counts.
  std::int64_t expires_ms = 0;
  std::function<void(AskAnswer)> then;
  std::atomic<bool> over{false};
  std::atomic<bool> timed_out{false};
  std::mutex ticket_mutex;
  std::optional<AskTimer::Ticket> ticket;
  bool timer_done = false;  // the wait is over: a ticket still to come is cancelled
};

void finish_wait(const std::shared_ptr<Waiting>& w) {
  AskAnswer outcome;  // Dismissed unless an answer came
  {
    // Read once more as the wait ends: an answer that came with its end counts.
    std::lock_guard<std::mutex> l(w->slot->mutex);
    if (w->slot->answer) outcome = *w->slot->answer;
    w->slot->closed = true;
  }
  {
    std::lock_guard<std::mutex> l(w->ticket_mutex);
    w->timer_done = true;
    if (w->ticket) AskTimer::shared().cancel(*w->ticket);
  }
  w->watch.reset();
  // Nobody answered in time: the wait ran out, or only a dismissal came after it.
  if (outcome.kind == AskAnswer::Kind::Dismissed &&
      (w->timed_out || engine_boot_ms() >= w->expires_ms))
    outcome.kind = AskAnswer::Kind::Expired;
  {
    auto runtime = w->state->automations_runtime.lock();
    std::erase_if(runtime->asks,
                  [&](const PendingAsk& p) { return p.registered == w->registered; });
  }
  notify::dismiss_toast(ask_tag(w->id));
  close_ask_window(w->id);
  auto then = std::move(w->then);
  then(std::move(outcome));
}

// Hands the end of the wait to the pool. A pool that can start no worker
// drops the task: the timer tries again, or the question would wait for ever.
void spawn_finish(const std::shared_ptr<Waiting>& w) {
  if (base::TaskPool::shared().spawn([w] { finish_wait(w); })) return;
  AskTimer::shared().add(FINISH_RETRY, [w] { spawn_finish(w); });
}

// Ends the wait once, from whichever side comes first; the rest runs on the pool.
void end_wait(const std::shared_ptr<Waiting>& w) {
  if (w->over.exchange(true)) return;
  spawn_finish(w);
}

// Takes the senders of the oldest waiting questions beyond ASK_WAIT_LIMIT.
std::vector<AnswerSender> take_beyond_limit(std::vector<PendingAsk>& asks) {
  std::size_t waiting = static_cast<std::size_t>(
      std::count_if(asks.begin(), asks.end(), [](const PendingAsk& p) { return p.answer.has_value(); }));
  std::vector<AnswerSender> taken;
  for (auto& pending : asks) {
    if (waiting <= ASK_WAIT_LIMIT) break;
    if (!pending.answer) continue;
    taken.push_back(std::move(*pending.answer));
    pending.answer.reset();
    --waiting;
  }
  return taken;
}

}  // namespace

std::vector<notify::ToastButton> choice_buttons(const std::vector<std::string>& choices,
                                                std::int64_t id) {
  std::vector<notify::ToastButton> buttons;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    notify::ToastCommand command;
    command.kind = notify::ToastCommand::Kind::AskChoice;
    command.ask_id = id;
    command.choice = i;
    buttons.push_back(notify::command_button(choices[i], command));
  }
  return buttons;
}

notify::Toast ask_toast(const Ask& ask) {
  notify::ToastCommand open;
  open.kind = notify::ToastCommand::Kind::AskOpen;
  open.ask_id = ask.id;
  notify::Toast toast;
  toast.click = open;
  if (ask.kind == "ask" || ask.kind == "permission")
    toast.buttons = choice_buttons(ask.choices, ask.id);
  else
    toast.buttons.push_back(notify::command_button("Answer\u2026", open));
  toast.tag = ask_tag(ask.id);
  toast.title = ask.title;
  toast.body = ask.message.empty() ? "From \u201c" + ask.automation + "\u201d" : ask.message;
  toast.attribution = std::string();
  toast.priority = 4;
  return toast;
}

base::OrderedJson ask_to_json(const Ask& ask) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ask.id;
  j["kind"] = ask.kind;
  j["automation"] = ask.automation;
  j["title"] = ask.title;
  j["message"] = ask.message;
  j["choices"] = ask.choices;
  j["extra"] = base::OrderedJson(ask.extra);
  j["expires_at"] = ask.expires_at;
  return j;
}

std::vector<base::OrderedJson> collect_asks(const std::vector<PendingAsk>& asks) {
  std::vector<base::OrderedJson> list;
  for (const auto& pending : asks) list.push_back(ask_to_json(pending.ask));
  return list;
}

void ask_user_then(const state::StatePtr& state, const ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at, std::function<void(AskAnswer)> then) {
  auto w = std::make_shared<Waiting>();
  w->state = state;
  w->slot = std::make_shared<AnswerSlot>();
  w->id = request.id;
  w->then = std::move(then);
  // The one reading of the wall clock: from here on the wait is timed on the
  // boot clock.
  const std::int64_t left = saturating_sub(expires_at, unix_now());
  const std::int64_t wait = std::clamp(left, ASK_WAIT_MIN, ASK_WAIT_MAX);
  const std::int64_t asked_ms = engine_boot_ms();
  w->expires_ms = saturating_add(asked_ms, std::clamp(left, -ASK_WAIT_MAX, ASK_WAIT_MAX) * 1000);
  // Watching before the sender exists, so no answer comes unseen.
  std::weak_ptr<Waiting> weak = w;
  w->watch = std::make_unique<Waiting::Watch>(w->slot->ready, [weak] {
    if (auto waiting = weak.lock()) end_wait(waiting);
  });
  Ask ask;
  ask.id = request.id;
  ask.kind = kind;
  ask.automation = request.automation;
  ask.title = title;
  ask.message = message;
  ask.choices = choices;
  ask.extra = std::move(extra);
  ask.expires_at = expires_at;
  std::string sign_in = state->config.copy().refresh_token;
  std::vector<AnswerSender> pushed_out;
  {
    auto runtime = state->automations_runtime.lock();
    PendingAsk pending;
    pending.ask = ask;
    pending.answer.emplace(w->slot);
    pending.registered = w->registered = runtime->next_ask_registration++;
    pending.sign_in = std::move(sign_in);
    pending.ends_boot_ms = saturating_add(asked_ms, wait * 1000);
    runtime->asks.push_back(std::move(pending));
    pushed_out = take_beyond_limit(runtime->asks);
  }
  for (auto& sender : pushed_out) {
    AskAnswer expired;
    expired.kind = AskAnswer::Kind::Expired;
    sender.send(expired);
  }
  // A sign-out since the settings were read above finds the question listed,
  // or this finds the sign-in gone; either way it ends.
  end_signed_out_asks(state);
  if (!w->over) {
    notify::show_toast(ask_toast(ask));
    if (kind == "ask_text" || kind == "ask_number") open_ask_window(ask.id);
    // An answer that came while they opened found nothing to close yet.
    if (w->over) {
      notify::dismiss_toast(ask_tag(ask.id));
      close_ask_window(ask.id);
    }
  }

  auto ticket = AskTimer::shared().add(std::chrono::seconds(wait), [w] {
    w->timed_out = true;
    end_wait(w);
  });
  std::lock_guard<std::mutex> l(w->ticket_mutex);
  if (w->timer_done)
    AskTimer::shared().cancel(ticket);
  else
    w->ticket = ticket;
}

AskAnswer ask_user(const state::StatePtr& state, const ActionRequest& request,
                   const std::string& kind, const std::string& title, const std::string& message,
                   const std::vector<std::string>& choices, base::Json extra,
                   std::int64_t expires_at) {
  auto done = std::make_shared<std::promise<AskAnswer>>();
  auto answer = done->get_future();
  ask_user_then(state, request, kind, title, message, choices, std::move(extra), expires_at,
                [done](AskAnswer a) { done->set_value(std::move(a)); });
  return answer.get();
}

bool resolve_ask(std::int64_t id, AskAnswer answer) {
  auto cell = automations_app();
  if (!cell) return false;
  const std::string current = cell->state->config.copy().refresh_token;
  const std::int64_t now = engine_boot_ms();
  std::optional<AnswerSender> sender;
  std::optional<AnswerSender> too_late;  // closed outside the lock: the wait ends as its time did
  {
    auto runtime = cell->state->automations_runtime.lock();
    auto it = std::find_if(runtime->asks.begin(), runtime->asks.end(),
                           [&](const PendingAsk& p) { return p.ask.id == id; });
    // An answer is taken only when its result can be sent: under the sign-in
    // it was asked under, not one being signed out, within the question's time.
    if (it == runtime->asks.end() || !it->answer || it->sign_in != current ||
        it->sign_in == runtime->ending_sign_in)
      return false;
    if (now >= it->ends_boot_ms) {
      too_late = take_sender(*runtime, id);
    } else {
      sender = take_sender(*runtime, id);
      runtime->answered_ask_ids.push_back(id);
    }
  }
  if (!sender) return false;
  sender->send(std::move(answer));
  return true;
}

namespace {

// Takes the senders of the questions that `ended` picks, removing them from
// the list; one already answered only leaves the list.
std::vector<AnswerSender> take_ended(std::vector<PendingAsk>& asks,
                                     const std::function<bool(const PendingAsk&)>& ended) {
  std::vector<AnswerSender> taken;
  std::erase_if(asks, [&](PendingAsk& p) {
    if (!ended(p)) return false;
    if (p.answer) taken.push_back(std::move(*p.answer));
    return true;
  });
  return taken;
}

void send_signed_out(std::vector<AnswerSender> senders) {
  for (auto& sender : senders) {
    AskAnswer signed_out;
    signed_out.kind = AskAnswer::Kind::Ended;
    signed_out.reason = ASK_SIGNED_OUT;
    sender.send(std::move(signed_out));
  }
}

// True while a question answered under the ending sign-in is still being
// reported by its run; forgets the answered ids whose run is over.
bool answers_still_reporting(Runtime& runtime) {
  const auto& running = runtime.running_action_ids;
  std::erase_if(runtime.answered_ask_ids, [&](std::int64_t id) {
    return std::find(running.begin(), running.end(), id) == running.end();
  });
  return !runtime.answered_ask_ids.empty();
}

}  // namespace

void end_signed_out_asks(const state::StatePtr& state) {
  const std::string current = state->config.copy().refresh_token;
  std::vector<AnswerSender> ended;
  {
    auto runtime = state->automations_runtime.lock();
    if (runtime->ending_sign_in != current) runtime->ending_sign_in.clear();
    const std::string& ending = runtime->ending_sign_in;
    ended = take_ended(runtime->asks, [&](const PendingAsk& p) {
      return current.empty() || p.sign_in != current || p.sign_in == ending;
    });
  }
  send_signed_out(std::move(ended));
}

void end_sign_in_change(const state::StatePtr& state) {
  state->automations_runtime.lock()->ending_sign_in.clear();
  end_signed_out_asks(state);
}

void let_answered_reports_out(const state::StatePtr& state, std::chrono::milliseconds limit) {
  const std::string current = state->config.copy().refresh_token;
  if (current.empty()) return;
  std::vector<AnswerSender> ended;
  {
    auto runtime = state->automations_runtime.lock();
    runtime->ending_sign_in = current;
    ended = take_ended(runtime->asks, [&](const PendingAsk& p) { return p.sign_in == current; });
  }
  send_signed_out(std::move(ended));
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!answers_still_reporting(*state->automations_runtime.lock())) return;
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    state->action_run_ended.wait_for(left);
  }
}

void cancel_ask(const state::StatePtr& state, const base::Json& event) {
  if (!event.is_object()) return;
  std::optional<std::int64_t> id;
  for (const char* key : {"action_id", "action", "target", "id"}) {
    auto it = event.find(key);
    if (it != event.end() && (id = json_as_int64(*it))) break;
  }
  if (!id) return;
  std::string reason = event_text(event, "reason");
  std::string device;
  auto on = event.find("answered_on");
  if (on != event.end()) {
    if (on->is_string()) device = on->get<std::string>();
    else if (on->is_object()) device = event_text(*on, "name");
  }
  device = std::string(base::utf8_prefix(device, AUTOMATION_NAME_CHARS));
  std::optional<AnswerSender> sender;
  {
    auto runtime = state->automations_runtime.lock();
    remember_id(runtime->cancelled_action_ids, *id, SEEN_ACTION_LIMIT);
    sender = take_sender(*runtime, *id);
  }
  if (!sender) return;
  AskAnswer ended;
  ended.kind = AskAnswer::Kind::Ended;
  ended.reason = std::move(reason);
  ended.device = std::move(device);
  sender->send(std::move(ended));
}

std::optional<base::OrderedJson> ask_get(const state::StatePtr& state, std::int64_t id) {
  auto runtime = state->automations_runtime.lock();
  for (const auto& pending : runtime->asks)
    if (pending.ask.id == id) return ask_to_json(pending.ask);
  return std::nullopt;
}

void open_ask_window(std::int64_t id) {
  auto cell = automations_app();
  if (!cell || !cell->app.open_ask_window) return;
  std::string title;
  {
    auto runtime = cell->state->automations_runtime.lock();
    auto it = std::find_if(runtime->asks.begin(), runtime->asks.end(),
                           [&](const PendingAsk& p) { return p.ask.id == id; });
    if (it == runtime->asks.end()) return;
    title = it->ask.title;
  }
  cell->app.open_ask_window(id, std::move(title));
}

void close_ask_window(std::int64_t id) {
  auto cell = automations_app();
  if (!cell || !cell->app.close_window) return;
  cell->app.close_window("ask-" + std::to_string(id));
}

}  // namespace automations
