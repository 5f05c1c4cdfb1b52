#pragma once
// The fake service's notification long-poll, GET "/notifications/wait": each
// poll is held open until the test pushes something for it, then answered
// with the first item of a queue of pages and faults. A poll whose client has
// gone leaves the item for the next one. A poll held past its "timeout"
// seconds (at most `max_hold`) answers an empty page whose `next` is the
// poll's own cursor. Every poll's query is recorded by the service as usual.

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace fake {

inline constexpr const char* NOTIFICATIONS_WAIT_PATH = "/notifications/wait";

class FakeNotifications {
 public:
  explicit FakeNotifications(FakeService& service,
                             std::chrono::milliseconds max_hold = std::chrono::seconds(50));
  // Held polls are answered with a dropped connection.
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  // A page answered 200 as it is (any JSON value).
  void push_page(const nlohmann::json& page);
  // {"events": events, "next": next}
  void push_events(const nlohmann::json& events, const nlohmann::json& next = nullptr);
  // Any answer: a status such as 401 or 503, Answer::dropped(), a stall, a raw body.
  void push_answer(Answer answer);

  // How many polls are held open now.
  std::size_t held() const;
  // Waits until `count` polls are held; false when the time-out passed first.
  bool wait_held(std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until no pushed item is left; false when the time-out passed first.
  bool wait_taken(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  std::vector<RecordedRequest> polls() const;
  bool wait_for_polls(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace fake
