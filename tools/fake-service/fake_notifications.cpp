/*
 * Implements the long-poll queue. State holds the pushed Answers, a count of held polls and a
 * closing flag, guarded by one mutex and one condition variable that is notified on every change.
 * Each GET runs State::answer on its connection's thread, while push_page, push_events and
 * push_answer append from the test thread. wait_held and wait_taken block on that same variable
 * until their count or empty-queue condition holds.
 */
#include "fake_notifications.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace fake {

struct FakeNotifications::State {
  std::chrono::milliseconds max_hold;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Answer> queue;
  std::size_t held = 0;
  bool closing = false;

  // With max_hold at 50 s, timeout=30 holds 30 s and timeout=90 holds 50 s. A value atoll cannot
  // read gives 0, so the poll answers an empty page almost at once.
  std::chrono::milliseconds hold_for(const RecordedRequest& r) const {
    auto asked = r.param("timeout");
    if (!asked) return max_hold;
    std::chrono::milliseconds wanted = std::chrono::seconds(std::atoll(asked->c_str()));
    return std::min(wanted, max_hold);
  }

  Answer answer(const RecordedRequest& r) {
    const auto deadline = std::chrono::steady_clock::now() + hold_for(r);
    std::unique_lock<std::mutex> lock(mutex);
    // held rises before any waiting, and Release lowers it on every return path, so held() counts
    // exactly the polls inside this loop.
    ++held;
    changed.notify_all();
    struct Release {
      State& s;
      ~Release() {
        --s.held;
        s.changed.notify_all();
      }
    } release{*this};
    for (;;) {
      if (closing) return Answer::dropped();
      if (!queue.empty()) {
        // A poll whose client has gone is dropped before popping, so the item stays queued for the
        // next poll.
        if (!client_connected()) return Answer::dropped();
        Answer a = std::move(queue.front());
        queue.pop_front();
        return a;
      }
      // If an item arrives just as the time runs out, the loop goes round once more and delivers
      // it instead of answering empty.
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout && queue.empty()) {
        nlohmann::json next = nullptr;
        if (auto since = r.param("since")) next = *since;
        // The empty page echoes the poll's own "since" cursor, or null without one, so the client
        // resumes from the same place.
        return Answer::json(200, {{"events", nlohmann::json::array()}, {"next", next}});
      }
    }
  }

  void push(Answer a) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(a));
    }
    changed.notify_all();
  }
};

FakeNotifications::FakeNotifications(FakeService& service, std::chrono::milliseconds max_hold)
    : service_(service), state_(std::make_shared<State>()) {
  state_->max_hold = max_hold;
  service_.set_handler("GET", NOTIFICATIONS_WAIT_PATH,
                       [state = state_](const RecordedRequest& r) { return state->answer(r); });
}

FakeNotifications::~FakeNotifications() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // closing turns every held or later poll into Answer::dropped. The State outlives this object
    // through the handler's shared pointer while a poll is still running.
    state_->closing = true;
  }
  state_->changed.notify_all();
}

void FakeNotifications::push_page(const nlohmann::json& page) {
  state_->push(Answer::json(200, page));
}

void FakeNotifications::push_events(const nlohmann::json& events, const nlohmann::json& next) {
  push_page({{"events", events}, {"next", next}});
}

void FakeNotifications::push_answer(Answer answer) { state_->push(std::move(answer)); }

std::size_t FakeNotifications::held() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->held;
}

bool FakeNotifications::wait_held(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Wakes on every notify_all and re-checks the count, so both new holds and releases are seen.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

bool FakeNotifications::wait_taken(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // True once every pushed item has been taken by some poll, not once it has been delivered.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->queue.empty(); });
}

std::vector<RecordedRequest> FakeNotifications::polls() const {
  return service_.requests_to(NOTIFICATIONS_WAIT_PATH);
}

bool FakeNotifications::wait_for_polls(std::size_t count, std::chrono::milliseconds timeout) const {
  return service_.wait_for_requests(NOTIFICATIONS_WAIT_PATH, count, timeout);
}

}  // namespace fake
