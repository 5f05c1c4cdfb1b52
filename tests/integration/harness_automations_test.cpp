// vantrel-harness runs the automations engine against the fake service: it
// connects, a switch change announces again, and a question the service lists
// is asked and answered through the window's commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/atomic_file.h"
#include "config/config.h"
#include "fake_automations.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "harness_process.h"

namespace {

using base::Json;
using testing_harness::Harness;
using testing_harness::TempDir;

bool eventually(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(HarnessAutomations, ConnectsAnnouncesAgainAndAnswersAListedQuestion) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  automations.set_subscriptions(Json::array({{{"type", "app_started"}, {"params", {{"apps", {"x"}}}}}}));
  TempDir xdg;
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-1";
  settings.refresh_token = "refresh-1";
  std::filesystem::create_directories(xdg.path / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, xdg.path / "vantrel" / "desktop.json").ok());

  Harness h(xdg.path);
  ASSERT_GT(h.port(), 0);
  Json state;
  ASSERT_TRUE(eventually([&] {
    state = h.call("automations_state", Json::object());
    return state["value"]["status"] == "ready";
  })) << state.dump();
  EXPECT_EQ(state["value"]["subscriptions"],
            Json::array({{{"type", "app_started"}, {"params", {{"apps", {"x"}}}}}}));
  EXPECT_EQ(service.requests_to(fake::CAPABILITIES_PATH).size(), 1u);

  automations.add_open_action({{"id", 77},
                               {"automation", {{"name", "Door"}}},
                               {"action", {{"type", "ask"}, {"params", {{"title", "Open?"}, {"choices", {"Yes", "No"}}}}}}});
  auto set = h.call("set_automation_switch", {{"key", "action:speak"}, {"on", false}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  ASSERT_TRUE(service.wait_for_requests(fake::CAPABILITIES_PATH, 2));
  EXPECT_EQ(service.requests_to(fake::CAPABILITIES_PATH)[1].json()["actions"][7]["needs"], "turned_off");

  Json ask;
  ASSERT_TRUE(eventually([&] {
    ask = h.call("ask_get", {{"id", 77}});
    return ask["value"].is_object();
  })) << ask.dump();
  EXPECT_EQ(ask["value"]["title"], "Open?");
  EXPECT_EQ(ask["value"]["choices"], Json::array({"Yes", "No"}));
  EXPECT_EQ(h.call("automations_state", Json::object())["value"]["asks"][0]["id"], 77);

  auto answered = h.call("ask_answer", {{"id", 77}, {"choice", 1}});
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  ASSERT_TRUE(service.wait_for_requests(fake::RESULT_PATH, 1));
  EXPECT_EQ(service.requests_to(fake::RESULT_PATH)[0].json(),
            (Json{{"id", 77}, {"message", "Tapped \u201cNo\u201d"}, {"ok", true},
                  {"outputs", {{"choice", "No"}, {"index", 1}}}}));
  // The request is recorded before it is answered: the listing ends a moment later.
  EXPECT_TRUE(eventually([&] { return automations.open_actions().empty(); }));
  ASSERT_TRUE(eventually([&] {
    return h.call("automations_state", Json::object())["value"]["log"].size() == 1;
  }));
}

// An action pushed on the long-poll runs at once: a question is asked, and a
// cancel pushed for another one ends it without a result.
TEST(HarnessAutomations, ActionsPushedOnTheLongPollRun) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  fake::FakeNotifications polls(service);
  TempDir xdg;
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-1";
  settings.refresh_token = "refresh-1";
  std::filesystem::create_directories(xdg.path / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, xdg.path / "vantrel" / "desktop.json").ok());

  Harness h(xdg.path);
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(polls.wait_held(1));
  const Json pushed = Json::array({{{"event", "action"},
                                    {"id", "91"},
                                    {"automation", "Door"},
                                    {"action", {{"type", "ask_text"}, {"params", {{"title", "Name?"}}}}}},
                                   {{"event", "action"}, {"id", 92}, {"action", {{"type", "ask"}}}}});
  // As on the service, a pushed action is also listed as open: the first page
  // fetches the list, and a question missing from it would be ended.
  for (const Json& action : pushed) automations.add_open_action(action);
  polls.push_events(pushed, "c1");
  Json ask;
  ASSERT_TRUE(eventually([&] {
    ask = h.call("ask_get", {{"id", 92}});
    return ask["value"].is_object() && h.call("ask_get", {{"id", 91}})["value"].is_object();
  })) << ask.dump();
  ASSERT_TRUE(polls.wait_held(1));
  polls.push_events(Json::array({{{"event", "action_cancel"},
                                  {"action_id", 92},
                                  {"reason", "answered_elsewhere"},
                                  {"answered_on", "Phone"}}}),
                    "c2");
  auto answered = h.call("ask_answer", {{"id", 91}, {"text", "  Ada  "}});
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  ASSERT_TRUE(service.wait_for_requests(fake::RESULT_PATH, 1));
  EXPECT_EQ(service.requests_to(fake::RESULT_PATH)[0].json(),
            (Json{{"id", 91}, {"message", "Answered"}, {"ok", true}, {"outputs", {{"text", "Ada"}}}}));
  Json log;
  ASSERT_TRUE(eventually([&] {
    log = h.call("automations_state", Json::object())["value"]["log"];
    return log.size() == 2;
  })) << log.dump();
  auto messages = Json::array({log[0]["message"], log[1]["message"]});
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Answered on Phone"), messages.end())
      << log.dump();
  EXPECT_EQ(service.requests_to(fake::RESULT_PATH).size(), 1u);
}

}  // namespace
