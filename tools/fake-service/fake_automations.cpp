/*
 * Keeps the fake automations state, a triggers array and a list of open actions, in a State shared
 * with the route handlers behind one mutex. The constructor installs fixed 204 answers for
 * capabilities and events, plus handlers that read or edit the state. set_subscriptions and
 * add_open_action change what later requests see.
 */
#include "fake_automations.h"

#include <mutex>

namespace fake {

struct FakeAutomations::State {
  std::mutex mutex;
  nlohmann::json triggers = nlohmann::json::array();
  nlohmann::json open = nlohmann::json::array();
};

FakeAutomations::FakeAutomations(FakeService& service) : state_(std::make_shared<State>()) {
  // The handlers capture copies of the shared pointer, so the state lives as long as the service
  // keeps the handlers, even past this object.
  auto state = state_;
  service.set_default("PUT", CAPABILITIES_PATH, Answer::empty(204));
  service.set_default("POST", EVENT_PATH, Answer::empty(204));
  service.set_handler("GET", SUBSCRIPTIONS_PATH, [state](const RecordedRequest&) {
    std::lock_guard<std::mutex> l(state->mutex);
    return Answer::json(200, {{"triggers", state->triggers}});
  });
  service.set_handler("GET", ACTIONS_PATH, [state](const RecordedRequest&) {
    std::lock_guard<std::mutex> l(state->mutex);
    return Answer::json(200, {{"actions", state->open}});
  });
  service.set_handler("POST", RESULT_PATH, [state](const RecordedRequest& r) {
    nlohmann::json body = r.json();
    if (body.is_object() && body.contains("id")) {
      std::lock_guard<std::mutex> l(state->mutex);
      auto& open = state->open;
      for (auto it = open.begin(); it != open.end(); ++it) {
        // Compares whole JSON values, so an id sent as the string "101" does not match action 101.
        // Only the first match is removed, and a body without an id still gets 200 {}.
        if ((*it).value("id", nlohmann::json()) == body["id"]) {
          open.erase(it);
          break;
        }
      }
    }
    return Answer::json(200, nlohmann::json::object());
  });
}

void FakeAutomations::set_subscriptions(nlohmann::json triggers) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->triggers = std::move(triggers);
}

void FakeAutomations::add_open_action(nlohmann::json action) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->open.push_back(std::move(action));
}

nlohmann::json FakeAutomations::open_actions() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->open;
}

}  // namespace fake
