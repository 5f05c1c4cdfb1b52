// The connection loop and the event sender against the fake service, on a
// fake clock: what is announced and when, back-off, the start-up trigger,
// and the order, limits and ownership of trigger events.

#include "automations_fixture.h"

#include "automations/activity_log.h"

namespace automations_test {
namespace {

using namespace std::chrono_literals;
using automations::TriggerEvent;
using base::Json;

// Connection tests use EngineTest unchanged: the one engine state, reset for each test and signed
// in to a fresh fake service.
class Connection : public EngineTest {};

// The exact capabilities body expected from the first round with default settings and version
// "1.2.3". The test compares it byte for byte, so key order (sorted here at every level) and
// spacing must match the engine's output.
constexpr const char* DEFAULT_CAPABILITIES =
    R"x({"actions":[{"type":"notify"},{"type":"open_url"},{"type":"open_app"},{"type":"media"},)x"
    R"x({"type":"set_volume"},{"type":"clipboard"},{"type":"lock_screen"},{"type":"speak"},)x"
    R"x({"type":"ring"},{"type":"ask"},{"type":"ask_text"},{"type":"ask_number"},{"type":"get_values"},)x"
    R"x({"hint":"Run commands is off in the desktop app (Automations tab)","needs":"turned_off","type":"run_command"}],)x"
    R"x("app":"desktop","choices":{"app_closed":[],"app_started":[],"open_app":[]},"os":"linux",)x"
    R"x("protocol":1,"triggers":[{"type":"startup"},{"type":"app_started"},{"type":"app_closed"}],)x"
    R"x("values":["active_app","idle_seconds","volume","name","os","battery","charging"],"version":"1.2.3"})x";

TEST_F(Connection, AnnouncesTheExactTextOnceAndAgainAfterASwitchChange) {
  start_connection_loop();
  // Reaching "ready" means one round has finished, so the single PUT below is the whole upload of
  // that round.
  ASSERT_TRUE(eventually([&] { return runtime()->connection_status == "ready"; }));
  auto puts = service_.requests_to(fake::CAPABILITIES_PATH);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].body, DEFAULT_CAPABILITIES);
  // The token is the one the fixture's sign-in stored.
  EXPECT_EQ(puts[0].header("Authorization"), "Bearer access-1");

  // A wake-up with nothing changed: another round, subscriptions only.
  state_->automations_wake.notify();
  ASSERT_TRUE(service_.wait_for_requests(fake::SUBSCRIPTIONS_PATH, 2));
  // Still one upload: an unchanged text is not sent again in a later round.
  EXPECT_EQ(service_.requests_to(fake::CAPABILITIES_PATH).size(), 1u);

  // The command wakes the loop and the changed text is uploaded.
  ASSERT_TRUE(automations::set_automation_switch(state_, "action:speak", false).ok());
  ASSERT_TRUE(service_.wait_for_requests(fake::CAPABILITIES_PATH, 2));
  // Index 7 is speak, counting notify as 0 in the action order of the default text. Its hint
  // differs from the one run_command carries there.
  Json speak = service_.requests_to(fake::CAPABILITIES_PATH)[1].json()["actions"][7];
  EXPECT_EQ(speak, (Json{{"type", "speak"},
                         {"needs", "turned_off"},
                         {"hint", "It's switched off in the Vantrel desktop app's Automations tab"}}));
}

TEST_F(Connection, NotFoundIsTheNoAutomationsErrorAndRetriesBackOff) {
  service_.set_default("PUT", fake::CAPABILITIES_PATH, fake::Answer::text(404, "Not Found"));
  start_connection_loop();
  // Each failed round leaves one held wait on the fake clock, so four waits mean four failed
  // rounds.
  ASSERT_TRUE(eventually([&] { return clock_.clock->waits().size() >= 4; }));
  {
    auto r = runtime();
    EXPECT_EQ(r->connection_status, "error");
    EXPECT_EQ(r->connection_error, "This Vantrel server doesn't do device automations yet");
  }
  auto waits = clock_.clock->waits();
  // The back-off doubles from 3s: 3, 6, 12, 24.
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 4),
            (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s}));
  // A failed announcement ends the round before the subscriptions are fetched.
  EXPECT_TRUE(service_.requests_to(fake::SUBSCRIPTIONS_PATH).empty());
}

// The 500 answer carries a JSON "error" field, and the shown error must be that text and not a
// fixed message.
TEST_F(Connection, SubscriptionsErrorTextComesFromTheAnswer) {
  service_.set_default("GET", fake::SUBSCRIPTIONS_PATH,
                       fake::Answer::json(500, {{"error", "device limit"}}));
  start_connection_loop();
  ASSERT_TRUE(eventually([&] { return runtime()->connection_status == "error"; }));
  EXPECT_EQ(runtime()->connection_error, "device limit");
}

// A key given twice keeps its last value, as in every generic value the
// service sends: the answer is not read as null and stored as nothing.
TEST_F(Connection, ARepeatedKeyInTheSubscriptionsKeepsItsLastValue) {
  // Enqueued, not a default: only the first GET gets this body, written as raw text so the
  // repeated keys reach the parser.
  service_.enqueue("GET", fake::SUBSCRIPTIONS_PATH,
                   fake::Answer::json_text(
                       200, R"({"triggers":[{"type":"idle","params":{"minutes":5,"minutes":10}},)"
                            R"({"type":"screen","type":"charging"}]})"));
  start_connection_loop();
  ASSERT_TRUE(eventually([&] { return runtime()->connection_status == "ready"; }));
  auto r = runtime();
  ASSERT_EQ(r->subscriptions.size(), 2u);
  EXPECT_EQ(r->subscriptions[0].type, "idle");
  // Of "minutes":5 and "minutes":10, the later one is kept.
  EXPECT_EQ(r->subscriptions[0].params, (Json{{"minutes", 10}}));
  // The second trigger's two "type" keys resolve to the later "charging".
  EXPECT_EQ(r->subscriptions[1].type, "charging");
}

TEST_F(Connection, SigningOutClearsAndANewSignInAnnouncesAgain) {
  start_connection_loop();
  ASSERT_TRUE(eventually([&] { return runtime()->connection_status == "ready"; }));
  // An event queued before sign-out, so the test can check that sign-out clears the queue.
  runtime()->trigger_events.push_back(TriggerEvent{"idle", Json::object(), 1, false, 1, "refresh-1"});
  // An empty access token counts as signed out. The wake lets the loop see it without waiting out
  // its interval.
  state_->config.lock()->access_token.clear();
  state_->automations_wake.notify();
  ASSERT_TRUE(eventually([&] { return runtime()->connection_status.empty(); }));
  EXPECT_TRUE(runtime()->trigger_events.empty());
  // Forgetting the announced text makes the next sign-in upload again, even though the text is the
  // same.
  EXPECT_TRUE(runtime()->announced_capabilities.empty());

  {
    auto c = state_->config.lock();
    c->access_token = "access-2";
    c->refresh_token = "refresh-2";
  }
  state_->automations_wake.notify();
  ASSERT_TRUE(service_.wait_for_requests(fake::CAPABILITIES_PATH, 2));
  EXPECT_EQ(service_.requests_to(fake::CAPABILITIES_PATH)[1].header("Authorization"),
            "Bearer access-2");
}

// The start-up trigger is pending only within 15 minutes of booting, is
// reported with the time the engine started, and only once.
TEST_F(Connection, StartupTriggerByUptime) {
  // 899 seconds of uptime is inside the 15-minute (900 s) window, and 900 is already outside it.
  struct Case {
    std::int64_t uptime;
    std::size_t events;
  } cases[] = {{899, 1}, {900, 0}};
  // The fake service lists a startup subscription, so announce learns of it from its subscriptions
  // fetch.
  automations_.set_subscriptions(Json::array({{{"type", "startup"}}}));
  for (const auto& c : cases) {
    // The runtime outlives each case, so the previous case's event is removed first.
    runtime()->trigger_events.clear();
    clock_.clock->uptime = c.uptime;
    std::int64_t started = clock_.clock->now;
    // The uptime is read here, so this is the moment the window is judged.
    automations::note_pending_startup(*state_);
    // Moving the clock 50 s on lets the check below tell the engine's start time from the time of
    // the announcement.
    clock_.clock->now += 50;
    automations::LoopParts parts;
    ASSERT_TRUE(automations::announce(state_, state_->config.copy(), parts).ok());
    // A second announce must add nothing, which shows the event is reported once.
    ASSERT_TRUE(automations::announce(state_, state_->config.copy(), parts).ok());
    auto r = runtime();
    ASSERT_EQ(r->trigger_events.size(), c.events) << c.uptime;
    // The pending flag is cleared in both cases, whether or not an event was queued.
    EXPECT_FALSE(r->pending_startup);
    if (c.events) {
      EXPECT_EQ(r->trigger_events[0].type, "startup");
      EXPECT_EQ(r->trigger_events[0].at, started);
    }
  }
}

// Every Events test is subscribed to "idle", so fire() queues its event unless a rule below
// forbids it.
class Events : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    subscribe({"idle"});
  }
  void fire(int minutes) {
    // The last argument marks the trigger as not initial; the final test passes true.
    automations::fire_trigger(*state_, "idle", Json{{"minutes", minutes}}, false);
  }
  std::vector<int> sent_minutes() const {
    std::vector<int> out;
    // Minutes of every posted event body, in the order the service received them.
    for (const auto& b : bodies(fake::EVENT_PATH)) out.push_back(b["data"]["minutes"].get<int>());
    return out;
  }
  // Both ends are included: range(2, 51) has 50 values.
  static std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
};

TEST_F(Events, FiftyOneQueuedOfflineLoseTheOldestAndGoOutInOrder) {
  // Fired before the sender starts, so all 51 wait in the queue. The queue keeps 50, and minutes 1
  // is dropped.
  for (int i = 1; i <= 51; ++i) fire(i);
  start_event_sender();
  ASSERT_TRUE(service_.wait_for_requests(fake::EVENT_PATH, 50));
  ASSERT_TRUE(eventually([&] { return runtime()->trigger_events.empty(); }));
  EXPECT_EQ(sent_minutes(), range(2, 51));
  Json first = bodies(fake::EVENT_PATH)[0];
  // "at" is the fire time. The clock never moved, so it is still now.
  EXPECT_EQ(first, (Json{{"at", clock_.clock->now.load()}, {"data", {{"minutes", 2}}}, {"type", "idle"}}));
  // Each one was logged when it was fired; the log keeps 60.
  EXPECT_EQ(runtime()->activity_log->front().detail, "51 min");
}

// While the first event is being sent, a 51st arrives at the full queue and
// pushes the one in flight out; removing "the front" after delivery would then
// lose event 2, which was never sent.
TEST_F(Events, AnOverflowDuringASendLosesNoUnsentEvent) {
  // These fill the queue to its limit of 50 before sending starts.
  for (int i = 1; i <= 50; ++i) fire(i);
  // The handler runs on the service's thread, also after the last request was
  // recorded: it holds nothing of this test body's frame.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  service_.set_handler("POST", fake::EVENT_PATH, [this, fired](const fake::RecordedRequest&) {
    // exchange makes only the first POST fire the 51st event, even though the handler runs for
    // every request.
    if (!fired->exchange(true)) fire(51);
    return fake::Answer::empty(204);
  });
  start_event_sender();
  // 51 posts: the event in flight (minutes 1) is still delivered, and no unsent one is lost.
  ASSERT_TRUE(service_.wait_for_requests(fake::EVENT_PATH, 51));
  ASSERT_TRUE(eventually([&] { return runtime()->trigger_events.empty(); }));
  EXPECT_EQ(sent_minutes(), range(1, 51));
}

TEST_F(Events, TooManyRequestsWaitsForTheBoundedRetryAfter) {
  struct Case {
    std::optional<std::string> header;
    std::chrono::milliseconds wait;
  } cases[] = {{"0", 1s}, {"3600", 600s}, {"1.5", 30s}, {std::nullopt, 30s}, {"+5", 5s}};
  for (const auto& c : cases) {
    // Recorded requests are cleared so the count of 2 below belongs to this case only.
    service_.clear_requests();
    fake::Answer busy = fake::Answer::empty(429);
    if (c.header) busy = busy.with_header("Retry-After", *c.header);
    service_.enqueue("POST", fake::EVENT_PATH, busy);
    // Sleeps add up across cases, so only this case's new sleep is checked.
    auto before = clock_.clock->sleeps().size();
    fire(1);
    start_event_sender();
    // Two posts: the 429, then the retry that gets the default answer.
    ASSERT_TRUE(service_.wait_for_requests(fake::EVENT_PATH, 2));
    ASSERT_TRUE(eventually([&] { return runtime()->trigger_events.empty(); }));
    // Stopping the sender makes each case start with a fresh one.
    stop_loops();
    auto sleeps = clock_.clock->sleeps();
    // Exactly one sleep per 429.
    ASSERT_EQ(sleeps.size(), before + 1) << c.header.value_or("absent");
    EXPECT_EQ(sleeps.back(), c.wait) << c.header.value_or("absent");
  }
}

TEST_F(Events, RefusedEventsAreDroppedAndServerErrorsResent) {
  service_.enqueue("POST", fake::EVENT_PATH, fake::Answer::empty(400));
  service_.enqueue("POST", fake::EVENT_PATH, fake::Answer::empty(503));
  fire(1);
  fire(2);
  start_event_sender();
  // Three posts: event 1 answered 400, event 2 answered 503, and event 2 again.
  ASSERT_TRUE(service_.wait_for_requests(fake::EVENT_PATH, 3));
  ASSERT_TRUE(eventually([&] { return runtime()->trigger_events.empty(); }));
  EXPECT_EQ(sent_minutes(), (std::vector<int>{1, 2, 2}));
  // The only sleep is the 3 s after the 503. A 400 drops the event with no wait and no resend.
  EXPECT_EQ(clock_.clock->sleeps(), std::vector<std::chrono::milliseconds>{3s});
}

TEST_F(Events, AnEventOlderThanAnHourIsNeverPosted) {
  fire(1);
  // 3601 s puts event 1 just past an hour old when the sender looks at it, while event 2 is fired
  // at the new time.
  clock_.clock->now += 3601;
  fire(2);
  start_event_sender();
  ASSERT_TRUE(service_.wait_for_requests(fake::EVENT_PATH, 1));
  ASSERT_TRUE(eventually([&] { return runtime()->trigger_events.empty(); }));
  EXPECT_EQ(sent_minutes(), std::vector<int>{2});
}

// Events fired for one account must not reach the service with the next
// account's token, even when the loop has not yet cleared the queue.
TEST_F(Events, EventsOfASignedOutAccountAreNeverSentWithTheNextToken) {
  // Queued under the first sign-in. The token change below is made without a wake, so the queue is
  // not cleared.
  fire(1);
  {
    auto c = state_->config.lock();
    c->access_token = "access-2";
    c->refresh_token = "refresh-2";
  }
  fire(2);
  start_event_sender();
  ASSERT_TRUE(service_.wait_for_requests(fake::EVENT_PATH, 1));
  ASSERT_TRUE(eventually([&] { return runtime()->trigger_events.empty(); }));
  auto sent = service_.requests_to(fake::EVENT_PATH);
  ASSERT_EQ(sent.size(), 1u);
  // Only event 2, which was fired under the new sign-in, goes out.
  EXPECT_EQ(sent[0].json()["data"]["minutes"], 2);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-2");
}

TEST_F(Events, OnlySubscribedAllowedTriggersAreQueuedAndInitialOnesAreNotLogged) {
  // "screen" is not among the subscriptions, so it is not queued.
  automations::fire_trigger(*state_, "screen", Json{{"state", "locked"}}, false);  // not subscribed
  // Switching off "trigger:idle" blocks the idle event fired while it is off.
  state_->config.lock()->automations_off = {"trigger:idle"};
  fire(5);  // switched off
  state_->config.lock()->automations_off.clear();
  // An initial trigger is queued with "initial" true in its body but not written to the activity
  // log.
  automations::fire_trigger(*state_, "idle", Json{{"minutes", 7}}, true);
  auto r = runtime();
  ASSERT_EQ(r->trigger_events.size(), 1u);
  EXPECT_EQ(automations::event_body(r->trigger_events[0])["initial"], true);
  // The log is loaded first, so an empty log here is not just a log that was never read.
  automations::load_log_if_needed(*r);
  EXPECT_TRUE(r->activity_log->empty());
}

}  // namespace
}  // namespace automations_test
