// vantrel-harness runs the automations engine against the fake service: it
// connects, a switch change announces again, a question the service lists
// is asked and answered through the window's commands, and a result still
// owed when the program ends is sent after the next start.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "automations/owed_reports.h"
#include "base/atomic_file.h"
#include "config/config.h"
#include "eventually.h"
#include "fake_automations.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "harness_process.h"
#include "service/sign_in_digest.h"
#include "store/owed_store.h"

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

// The settings of a harness signed in to `service`, in `xdg`.
bool sign_in_harness(const TempDir& xdg, const fake::FakeService& service) {
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-1";
  settings.refresh_token = "refresh-1";
  std::filesystem::create_directories(xdg.path() / "vantrel");
  return config::save_config_to(settings, xdg.path() / "vantrel" / "desktop.json").ok();
}

// The store of a harness run in `xdg` (its state folder, harness_process.h).
std::unique_ptr<store::OwedStore> harness_store(const TempDir& xdg) {
  auto opened = store::OwedStore::open(xdg.path() / "harness" / "state" / "vantrel");
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? std::move(opened).value() : nullptr;
}

TEST(HarnessAutomations, ConnectsAnnouncesAgainAndAnswersAListedQuestion) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  automations.set_subscriptions(Json::array({{{"type", "app_started"}, {"params", {{"apps", {"x"}}}}}}));
  TempDir xdg;
  ASSERT_TRUE(sign_in_harness(xdg, service));

  Harness h(xdg.path());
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
  ASSERT_TRUE(sign_in_harness(xdg, service));

  Harness h(xdg.path());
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

// A result the service answered 503 waits in back-off when SIGTERM ends the
// program: the next start sends it, once the service answers, and forgets it.
TEST(HarnessAutomations, AResultOwedAtQuitIsSentAfterTheRestart) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  fake::FakeNotifications polls(service);
  service.set_default("POST", fake::RESULT_PATH, fake::Answer::json(503, Json::object()));
  TempDir xdg;
  ASSERT_TRUE(sign_in_harness(xdg, service));
  Json owed;
  {
    Harness h(xdg.path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(polls.wait_held(1));
    polls.push_events(Json::array({{{"event", "action"},
                                    {"id", 31},
                                    {"automation", "Door"},
                                    {"action", {{"type", "notify"}, {"params", {{"title", "Hi"}}}}}}}),
                      "c1");
    ASSERT_TRUE(service.wait_for_requests(fake::RESULT_PATH, 1));
    owed = service.requests_to(fake::RESULT_PATH)[0].json();
    ASSERT_EQ(owed["id"], 31);
    EXPECT_EQ(h.stop(SIGTERM), 0);
  }
  service.set_default("POST", fake::RESULT_PATH, fake::Answer::json(200, Json::object()));
  const std::size_t before = service.requests_to(fake::RESULT_PATH).size();
  // The restart finds the service down: the owed report waits for its first answer.
  service.set_outage(fake::Answer::text(503, "Service Unavailable"));
  const std::size_t polls_before = service.requests_to("/notifications/wait").size();
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(service.wait_for_requests("/notifications/wait", polls_before + 2, std::chrono::seconds(60)));
  EXPECT_EQ(service.requests_to(fake::RESULT_PATH).size(), before) << "sent before the service answered";
  service.set_outage(std::nullopt);
  ASSERT_TRUE(service.wait_for_requests(fake::RESULT_PATH, before + 1));
  EXPECT_EQ(service.requests_to(fake::RESULT_PATH)[before].json(), owed);
  auto kept = harness_store(xdg);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(testing_wait::eventually([&] { return kept->reports().empty(); }));
  EXPECT_EQ(service.requests_to(fake::RESULT_PATH).size(), before + 1);
}

// At a start, only the reports of the same sign-in whose deadline has not
// passed are sent; the others are forgotten unsent.
TEST(HarnessAutomations, AStartSendsOnlyTheSignInsReportsStillInTime) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  TempDir xdg;
  ASSERT_TRUE(sign_in_harness(xdg, service));
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::string mine = service::sign_in_digest("refresh-1");
  struct Case {
    std::int64_t id;
    std::string owner;
    std::int64_t deadline_ms;
    bool sent;
  } cases[] = {
      {41, mine, now_ms + 600'000, true},
      {42, mine, now_ms - 2'000, false},                                    // past its deadline
      {43, service::sign_in_digest("refresh-other"), now_ms + 600'000, false},  // another sign-in
  };
  {
    auto owed = harness_store(xdg);
    ASSERT_TRUE(owed);
    for (const auto& c : cases) {
      store::OwedReport report;
      report.key = automations::report_key(c.id);
      report.owner = c.owner;
      report.body = Json{{"id", c.id}, {"message", "Done"}, {"ok", true}}.dump();
      report.deadline_unix_ms = c.deadline_ms;
      ASSERT_TRUE(owed->put_report(report).ok());
    }
  }
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(service.wait_for_requests(fake::RESULT_PATH, 1));
  auto kept = harness_store(xdg);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(testing_wait::eventually([&] { return kept->reports().empty(); }));
  auto sent = service.requests_to(fake::RESULT_PATH);
  for (const auto& c : cases) {
    bool found = std::any_of(sent.begin(), sent.end(),
                             [&](const fake::RecordedRequest& r) { return r.json()["id"] == c.id; });
    EXPECT_EQ(found, c.sent) << c.id;
  }
}

}  // namespace
