#pragma once
// The automations routes of the fake service:
//   PUT  /automations/device/capabilities  → 204
//   GET  /automations/device/subscriptions → 200 {"triggers": the set list}
//   GET  /automations/device/actions       → 200 {"actions": the open actions}
//   POST /automations/device/event         → 204
//   POST /automations/device/result        → 200 {}; the action of its "id" is
//                                             no longer listed
// Answers queued on the service (FakeService::enqueue) go out first, so a test
// programs failures per route; a queued answer to a result keeps the action
// listed. Requests are recorded by the service as usual.

#include <memory>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace fake {

inline constexpr const char* CAPABILITIES_PATH = "/automations/device/capabilities";
inline constexpr const char* SUBSCRIPTIONS_PATH = "/automations/device/subscriptions";
inline constexpr const char* ACTIONS_PATH = "/automations/device/actions";
inline constexpr const char* EVENT_PATH = "/automations/device/event";
inline constexpr const char* RESULT_PATH = "/automations/device/result";

class FakeAutomations {
 public:
  // Installs the routes on the service.
  explicit FakeAutomations(FakeService& service);

  // The "triggers" array of the subscriptions answer (an empty array at first).
  void set_subscriptions(nlohmann::json triggers);
  // Lists the action (an object with its "id") until a result names it.
  void add_open_action(nlohmann::json action);
  nlohmann::json open_actions() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fake
