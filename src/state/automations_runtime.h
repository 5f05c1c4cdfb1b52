#pragma once
// The automations engine's run-time state, one part of AppState, and the
// records kept in it. Nothing of it is saved; the activity log has a file of
// its own (automations/activity_log.h).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/wake_signal.h"

namespace automations {

struct Subscription {
  std::string type;
  base::Json params;  // as the service sent it; {} when it sent none
};

// One trigger event waiting to be sent.
struct TriggerEvent {
  std::string type;
  base::Json data;
  std::int64_t at = 0;  // Unix seconds
  bool initial = false;
  std::uint64_t seq = 0;    // its place in the order of firing, never reused
  std::string sign_in;      // the refresh token of the sign-in that made it
};

// One line of the activity log.
struct LogEntry {
  std::uint64_t time = 0;
  std::string automation;
  std::string kind;  // "action" or "trigger"
  std::string what;
  std::string detail;
  bool ok = true;
  std::string message;
  bool test = false;
  bool operator==(const LogEntry&) const = default;
};

// The answer delivered to a waiting question.
struct AskAnswer {
  enum class Kind { Choice, Text, Number, Dismissed, Expired, Ended };
  Kind kind = Kind::Dismissed;
  std::uint64_t choice = 0;  // Choice
  std::string text;          // Text
  double number = 0;         // Number, always finite
  std::string reason;        // Ended
  std::string device;        // Ended
  bool operator==(const AskAnswer&) const = default;
};

// A question as the window sees it.
struct Ask {
  std::int64_t id = 0;
  std::string kind;  // "ask", "ask_text", "ask_number" or "permission"
  std::string automation;
  std::string title;
  std::string message;
  std::vector<std::string> choices;
  base::Json extra;
  std::int64_t expires_at = 0;
};

// The one-shot channel of a question's answer: the waiter holds the slot, the
// question record the sender. A sender dropped without sending closes it.
struct AnswerSlot {
  std::mutex mutex;
  std::optional<AskAnswer> answer;
  bool closed = false;
  base::WakeSignal ready;
};

class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  AnswerSender(AnswerSender&& other) noexcept = default;
  AnswerSender& operator=(AnswerSender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  ~AnswerSender() { close(); }

  // Delivers the answer; dropped when the waiter is gone.
  void send(AskAnswer answer) {
    if (!slot_) return;
    {
      std::lock_guard<std::mutex> l(slot_->mutex);
      if (!slot_->closed && !slot_->answer) slot_->answer = std::move(answer);
    }
    slot_->ready.notify();
    slot_.reset();
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard<std::mutex> l(slot_->mutex);
      slot_->closed = true;
    }
    slot_->ready.notify();
    slot_.reset();
  }
  std::shared_ptr<AnswerSlot> slot_;
};

struct PendingAsk {
  Ask ask;
  std::optional<AnswerSender> answer;  // present until something answers
  std::uint64_t registered = 0;        // registration order, never reused
  std::string sign_in;                 // the refresh token it was asked under
  std::int64_t ends_boot_ms = 0;       // the end of its wait; later answers are refused
};

struct Runtime {
  std::string connection_status;  // "", "connecting", "ready" or "error"
  std::optional<std::string> connection_error;
  std::vector<Subscription> subscriptions;
  std::optional<std::int64_t> pending_startup;  // Unix seconds
  std::string announced_capabilities;
  std::optional<std::uint64_t> idle_seconds;
  std::deque<TriggerEvent> trigger_events;
  std::uint64_t next_event_seq = 1;
  std::deque<std::int64_t> seen_action_ids;
  std::deque<std::int64_t> cancelled_action_ids;
  std::vector<std::int64_t> running_action_ids;  // accepted and not yet finished
  std::vector<PendingAsk> asks;
  std::uint64_t next_ask_registration = 1;
  // Questions whose answer was taken, while their run reports it.
  std::vector<std::int64_t> answered_ask_ids;
  // The sign-in that a sign-out is ending: its questions take no answer.
  std::string ending_sign_in;
  std::optional<std::vector<LogEntry>> activity_log;
  bool report_current = false;
  bool watcher_ready = false;
  bool can_detect_idle = false;
  bool can_detect_lock = false;
  bool has_battery = false;
};

}  // namespace automations
