// Actions in and results out against the fake service: repeats, expiry,
// the result body and its retries, the answered-elsewhere toast, and the
// questions with every way they end.

#include "automations_fixture.h"

#include "actions/question_actions.h"
#include "app/sign_in.h"
#include "app/window_events.h"
#include "automations/action_intake.h"
#include "automations/activity_log.h"
#include "automations/asks.h"
#include "base/utf8.h"

#include <dirent.h>

#include <latch>
#include <limits>
#include <thread>

namespace automations_test {
namespace {

using namespace std::chrono_literals;
using automations::AskAnswer;
using base::Json;

AskAnswer choice(std::uint64_t index) {
  AskAnswer a;
  a.kind = AskAnswer::Kind::Choice;
  a.choice = index;
  return a;
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

class Actions : public EngineTest {
 protected:
  Json action(std::int64_t id, const std::string& type, Json params = Json::object()) {
    return {{"id", id},
            {"automation", {{"name", "Morning"}}},
            {"action", {{"type", type}, {"params", std::move(params)}}}};
  }
  void push(Json a) { automations::accept_action(state_, std::move(a)); }
  bool asked(std::int64_t id) {
    return eventually([&] { return automations::ask_get(state_, id).has_value(); });
  }
  bool ran_out() {
    return eventually([&] { return runtime()->running_action_ids.empty(); });
  }
  std::vector<automations::LogEntry> log() {
    auto r = runtime();
    return automations::collect_log_entries(*r);
  }
};

TEST_F(Actions, TheSameIdPushedTwiceAndListedRunsOnce) {
  automations_.add_open_action(action(7, "ask"));
  automations_.add_open_action(action(8, "notify"));  // listed, never pushed: not run
  push(action(7, "ask"));
  ASSERT_TRUE(asked(7));
  push(action(7, "ask"));
  automations::fetch_actions(state_);
  automations::resolve_ask(7, choice(0));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  auto results = bodies(fake::RESULT_PATH);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (Json{{"id", 7},
                              {"message", "Tapped \u201cOK\u201d"},
                              {"ok", true},
                              {"outputs", {{"choice", "OK"}, {"index", 0}}}}));
  EXPECT_EQ(log().size(), 1u);
  EXPECT_EQ(automations_.open_actions().size(), 1u);  // the notify stays listed
}

// Expiry is checked by the second: one past it is not performed.
TEST_F(Actions, ExpiryAndTheResultBody) {
  std::string long_type(250, 'x');
  struct Case {
    std::int64_t id;
    std::string type;
    std::int64_t expires_in;
    std::string message;
  } cases[] = {
      {1, "Beep", -1, "expired"},
      {2, "Beep", 0, "This version of the desktop app can't do \u201c" "Beep" "\u201d"},
      {3, long_type, 0, "This version of the desktop app can't do \u201c" + long_type + "\u201d"},
  };
  for (const auto& c : cases) {
    Json a = action(c.id, c.type);
    a["expires_at"] = clock_.clock->now + c.expires_in;
    push(a);
  }
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 3));
  ASSERT_TRUE(ran_out());
  auto results = bodies(fake::RESULT_PATH);
  auto entries = log();
  for (const auto& c : cases) {
    auto body = std::find_if(results.begin(), results.end(), [&](const Json& b) { return b["id"] == c.id; });
    ASSERT_NE(body, results.end()) << c.id;
    std::string sent = (*body)["message"];
    EXPECT_EQ(sent, c.message.substr(0, sent.size())) << c.id;
    EXPECT_EQ(base::utf8_length(sent), std::min<std::size_t>(200, base::utf8_length(c.message)));
    EXPECT_EQ((*body)["ok"], false);
    EXPECT_FALSE(body->contains("outputs"));
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const automations::LogEntry& e) { return e.what == c.type; });
    ASSERT_NE(entry, entries.end());
  }
  // The log keeps the whole message.
  auto whole = std::find_if(entries.begin(), entries.end(),
                            [&](const automations::LogEntry& e) { return e.what == long_type; });
  EXPECT_EQ(whole->message, cases[2].message);
}

TEST_F(Actions, ResultRetries) {
  struct Case {
    int status;
    std::size_t min_attempts;
    bool retried;
  } cases[] = {{422, 1, false}, {400, 1, false}, {503, 2, true}, {429, 2, true}};
  std::int64_t id = 100;
  for (const auto& c : cases) {
    service_.clear_requests();
    service_.set_default("POST", fake::RESULT_PATH, fake::Answer::empty(c.status));
    auto before = clock_.clock->sleeps().size();
    std::int64_t started = clock_.clock->now;
    push(action(++id, "Beep"));
    ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, c.min_attempts)) << c.status;
    ASSERT_TRUE(ran_out()) << c.status;
    auto sleeps = clock_.clock->sleeps();
    std::vector<std::chrono::milliseconds> mine(sleeps.begin() + before, sleeps.end());
    EXPECT_EQ(service_.requests_to(fake::RESULT_PATH).size(), mine.size() + 1) << c.status;
    if (!c.retried) {
      EXPECT_TRUE(mine.empty()) << c.status;
      continue;
    }
    // 3, 6, 12, 24, 48, then 60 s, until the next attempt would be past 900 s.
    ASSERT_GE(mine.size(), 6u);
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(mine.begin(), mine.begin() + 6),
              (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s, 48s, 60s}));
    EXPECT_GT(clock_.clock->now - started, 900);
    EXPECT_LE(clock_.clock->now - started, 900 + 60);
  }
}

TEST_F(Actions, AnsweredElsewhereShowsTheToastInsteadOfRetrying) {
  struct Case {
    Json body;
    std::string title;
  } cases[] = {{{{"error", "Answered on Phone"}}, "Answered on Phone"},
               {Json(), "Already answered on another device"}};
  std::int64_t id = 40;
  for (const auto& c : cases) {
    service_.enqueue("POST", fake::RESULT_PATH,
                     c.body.is_null() ? fake::Answer::empty(409) : fake::Answer::json(409, c.body));
    Json a = action(++id, "ask");
    a["expires_at"] = clock_.clock->now - 1;  // ends "expired" without asking
    push(a);
    ASSERT_TRUE(eventually([&] { return notifications_->shown().size() == std::size_t(id - 40); }));
    auto notice = notifications_->shown().back().notice;
    EXPECT_EQ(notice.title, c.title);
    EXPECT_EQ(notice.body, "From \u201cMorning\u201d");
  }
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(service_.requests_to(fake::RESULT_PATH).size(), 2u);
}

// A 409 that follows an attempt whose answer never came is the program's own
// earlier delivery; the answered-elsewhere toast is for questions only.
TEST_F(Actions, AConflictAfterALostAnswerCountsAsDelivered) {
  struct Case {
    const char* name;
    std::string type;
    bool lost_first;
    bool toast;
  } cases[] = {
      {"plain action", "Beep", false, false},
      {"question after a lost answer", "ask", true, false},
      {"question", "ask", false, true},
  };
  std::int64_t id = 90;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clear_requests();
    auto shown = notifications_->shown().size();
    if (c.lost_first) service_.enqueue("POST", fake::RESULT_PATH, fake::Answer::dropped());
    service_.enqueue("POST", fake::RESULT_PATH, fake::Answer::json(409, {{"error", "Answered on Phone"}}));
    Json a = action(++id, c.type);
    a["expires_at"] = clock_.clock->now - 1;
    push(a);
    std::size_t attempts = c.lost_first ? 2 : 1;
    ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, attempts));
    ASSERT_TRUE(ran_out());
    EXPECT_EQ(service_.requests_to(fake::RESULT_PATH).size(), attempts);
    EXPECT_EQ(notifications_->shown().size() - shown, c.toast ? 1u : 0u);
  }
}

// The largest expiry must not wrap the report's deadline into the past.
TEST_F(Actions, AFarExpiryStillRetriesAFailedReport) {
  service_.enqueue("POST", fake::RESULT_PATH, fake::Answer::empty(503));
  service_.enqueue("POST", fake::RESULT_PATH, fake::Answer::empty(503));
  Json a = action(80, "Beep");
  a["expires_at"] = std::numeric_limits<std::int64_t>::max();
  push(a);
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 3));
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(service_.requests_to(fake::RESULT_PATH).size(), 3u);
}

// Outside texts are cut before the log: a megabyte type makes a short entry.
TEST_F(Actions, AHugeTypeAndDeviceNameReachTheLogCut) {
  const std::string huge(1 << 20, 't');
  for (std::int64_t id = 1; id <= 12; ++id) push(action(200 + id, huge));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 12));
  push(action(300, "ask_text"));
  ASSERT_TRUE(asked(300));
  automations::cancel_ask(state_, Json{{"id", 300}, {"reason", "answered_elsewhere"}, {"answered_on", huge}});
  ASSERT_TRUE(ran_out());
  auto entries = log();
  ASSERT_EQ(entries.size(), 13u);
  for (const auto& e : entries) {
    EXPECT_LE(base::utf8_length(e.what), automations::LOG_TEXT_CHARS + 1);
    EXPECT_LE(base::utf8_length(e.message), automations::LOG_TEXT_CHARS + 1);
  }
  EXPECT_EQ(entries.front().message.substr(0, 12), "Answered on ");
  for (const auto& body : bodies(fake::RESULT_PATH))
    EXPECT_LE(base::utf8_length(body["message"].get<std::string>()), 200u);
}

TEST_F(Actions, ACancelledActionIsNotRunLoggedOrReported) {
  automations::cancel_ask(state_, Json{{"action_id", "42"}});
  push(action(42, "Beep"));
  push(action(43, "Beep"));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  ASSERT_EQ(bodies(fake::RESULT_PATH).size(), 1u);
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0]["id"], 43);
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Actions, TheFirstAnswerWins) {
  push(action(11, "ask", {{"choices", {"Yes", "No"}}}));
  ASSERT_TRUE(asked(11));
  // Answered once it is on screen: a question answered sooner shows no toast.
  ASSERT_TRUE(eventually([&] { return !notifications_->shown().empty(); }));
  automations::resolve_ask(11, choice(1));
  automations::resolve_ask(11, choice(0));
  EXPECT_FALSE(automations::ask_answer(11, std::nullopt, "late", std::nullopt).ok());
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0]["outputs"], (Json{{"choice", "No"}, {"index", 1}}));
  // Its toast had one button per choice and is gone with the question.
  auto shown = notifications_->shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].notice.buttons.size(), 2u);
  // The toast closes after the result is posted.
  EXPECT_TRUE(eventually([&] { return notifications_->closed().size() == 1u; }));
}

TEST_F(Actions, ACancelFromAnotherDeviceEndsTheQuestionWithoutAResult) {
  struct Case {
    Json event;
    std::string message;
  } cases[] = {
      {{{"target", 17}, {"reason", "answered_elsewhere"}, {"answered_on", {{"name", "Laptop"}}}},
       "Answered on Laptop"},
      {{{"action", "18"}, {"reason", "answered_elsewhere"}}, "Answered on another device"},
      {{{"id", 19}, {"reason", "timed_out"}}, "Nobody answered in time"},
  };
  std::int64_t id = 16;
  for (const auto& c : cases) {
    push(action(++id, "ask_text"));
    ASSERT_TRUE(asked(id));
    automations::cancel_ask(state_, c.event);
    ASSERT_TRUE(eventually([&] { return log().size() == std::size_t(id - 16); }));
    EXPECT_EQ(log().front().message, c.message);
    EXPECT_FALSE(log().front().ok);
  }
  ASSERT_TRUE(ran_out());
  EXPECT_TRUE(service_.requests_to(fake::RESULT_PATH).empty());
}

TEST_F(Actions, AnExpiryInThePastWaitsOneSecond) {
  automations::ActionRequest request;
  request.id = 21;
  request.automation = "Morning";
  auto answer = automations::ask_user(state_, request, "ask", "Title", "", {"OK"}, Json::object(),
                                      clock_.clock->now - 5);
  EXPECT_EQ(answer.kind, AskAnswer::Kind::Expired);
  EXPECT_EQ(clock_.clock->waits(), std::vector<std::chrono::milliseconds>{1s});
  EXPECT_FALSE(automations::ask_get(state_, 21));
}

// An answer that arrives just as the wait ends is the answer, not "expired".
TEST_F(Actions, AnAnswerAsTheWaitEndsIsKept) {
  auto clock = FakeClock::engine(clock_.clock);
  clock.wait = [plain = clock.wait](base::WakeSignal& signal, std::chrono::milliseconds d) {
    if (d != 10s) return plain(signal, d);
    automations::resolve_ask(23, choice(0));
    return base::WakeResult::TimedOut;
  };
  automations::set_engine_clock(clock);
  automations::ActionRequest request;
  request.id = 23;
  request.automation = "Morning";
  auto answer = automations::ask_user(state_, request, "ask", "Title", "", {"OK"}, Json::object(),
                                      clock_.clock->now + 10);
  EXPECT_EQ(answer.kind, AskAnswer::Kind::Choice);
  EXPECT_EQ(answer.choice, 0u);
}

// Waiting questions hold no thread each: 600 of them cost a handful of
// threads, any of them can still be answered, and one more ends the oldest
// as "expired" with its result.
TEST_F(Actions, SixHundredWaitingQuestionsCostAHandfulOfThreads) {
  const std::size_t before = thread_count();
  const std::int64_t first = 1000;
  const std::int64_t count = automations::ASK_WAIT_LIMIT;
  for (std::int64_t id = first; id < first + count; ++id) {
    push(action(id, "ask"));
    ASSERT_TRUE(asked(id)) << id;
    ASSERT_TRUE(eventually([&] { return notifications_->shown().size() == std::size_t(id - first + 1); }));
  }
  EXPECT_LE(thread_count(), before + 10);
  {
    auto r = runtime();
    EXPECT_EQ(r->asks.size(), std::size_t(count));
  }
  // One more: the oldest ends "expired" and its result is reported.
  push(action(first + count, "ask"));
  ASSERT_TRUE(asked(first + count));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0], (Json{{"id", first}, {"message", "expired"}, {"ok", false}}));
  EXPECT_FALSE(automations::ask_get(state_, first));
  // Any of the others still takes its answer.
  for (std::int64_t id : {first + 1, first + count / 2, first + count}) automations::resolve_ask(id, choice(0));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 4));
  auto results = bodies(fake::RESULT_PATH);
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i]["message"], "Tapped \u201cOK\u201d");
  // The rest end when the service lists none of them.
  automations::fetch_actions(state_);
  EXPECT_TRUE(eventually([&] { return runtime()->running_action_ids.empty(); }, std::chrono::seconds(120)));
}

// A list answer names only the actions open when the request went out: a
// question pushed meanwhile must survive it; an older unlisted one ends.
TEST_F(Actions, AQuestionPushedDuringTheListRequestSurvivesIt) {
  push(action(30, "ask"));
  ASSERT_TRUE(asked(30));
  service_.set_handler("GET", fake::ACTIONS_PATH, [&](const fake::RecordedRequest&) {
    push(action(31, "ask"));
    EXPECT_TRUE(asked(31));
    return fake::Answer::json(200, {{"actions", Json::array()}});
  });
  automations::fetch_actions(state_);
  ASSERT_TRUE(eventually([&] { return log().size() == 1; }));
  EXPECT_EQ(log().front().message, "Called off");
  ASSERT_TRUE(automations::ask_get(state_, 31));
  automations::resolve_ask(31, choice(0));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0]["id"], 31);
}

// A key given twice in one listed action's params keeps its last value: the
// list is read, the waiting question it names goes on and the new one is asked.
TEST_F(Actions, ARepeatedKeyInAListedActionEndsNoQuestion) {
  push(action(70, "ask"));
  ASSERT_TRUE(asked(70));
  service_.enqueue("GET", fake::ACTIONS_PATH,
                   fake::Answer::json_text(200, R"({"actions":[{"id":70,"action":{"type":"ask"}},)"
                                                R"({"id":71,"action":{"type":"ask",)"
                                                R"("params":{"title":"A","title":"B"}}}]})"));
  automations::fetch_actions(state_);
  ASSERT_TRUE(asked(71));
  EXPECT_EQ((*automations::ask_get(state_, 71))["title"], "B");
  EXPECT_TRUE(automations::ask_get(state_, 70));
  EXPECT_TRUE(log().empty());
  automations::resolve_ask(70, choice(0));
  automations::resolve_ask(71, choice(0));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 2));
  ASSERT_TRUE(ran_out());
}

// An id whose question is still waiting is not taken in again, even after the
// ring of seen ids has forgotten it.
TEST_F(Actions, ALiveQuestionIsNotAcceptedTwiceAfterTheRingForgotIt) {
  push(action(50, "ask"));
  ASSERT_TRUE(asked(50));
  {
    auto r = runtime();
    for (std::int64_t i = 1000; i < 1000 + 300; ++i)
      automations::remember_id(r->seen_action_ids, i, automations::SEEN_ACTION_LIMIT);
  }
  push(action(50, "ask"));
  automations::resolve_ask(50, choice(0));
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(service_.requests_to(fake::RESULT_PATH).size(), 1u);
}

TEST_F(Actions, TypedQuestionsOpenTheirWindowAndClosingItDismisses) {
  push(action(-3, "ask_number", {{"title", "How many?"}, {"min", 1}, {"max", 5}}));
  ASSERT_TRUE(asked(-3));
  // The window is opened just after the question is registered.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(windows().mutex);
    return !windows().opened.empty();
  }));
  {
    std::lock_guard<std::mutex> l(windows().mutex);
    ASSERT_EQ(windows().opened.size(), 1u);
    EXPECT_EQ(windows().opened[0], (std::pair<std::int64_t, std::string>{-3, "How many?"}));
  }
  auto ask = automations::ask_get(state_, -3);
  EXPECT_EQ((*ask)["extra"].dump(), R"({"max":5.0,"min":1.0,"placeholder":""})");
  EXPECT_EQ(app::on_window_event("ask--3", app::WindowEvent::close_requested, true),
            app::CloseAction::close);
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0], (Json{{"id", -3}, {"message", "dismissed"}, {"ok", false}}));
  std::lock_guard<std::mutex> l(windows().mutex);
  EXPECT_EQ(windows().closed, std::vector<std::string>{"ask--3"});
}

TEST_F(Actions, ANumberAnswerIsClampedToTheBounds) {
  push(action(60, "ask_number", {{"min", 1}, {"max", 5}}));
  ASSERT_TRUE(asked(60));
  ASSERT_TRUE(automations::ask_answer(60, std::nullopt, std::nullopt, 7.0).ok());
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0],
            (Json{{"id", 60}, {"message", "Answered 5"}, {"ok", true}, {"outputs", {{"number", 5.0}}}}));
}

// Signing out ends the account's waiting questions at once: they leave the
// list, can no longer be answered, their toasts and windows close, and nothing
// is reported for them, then or later. One asked after the sign-out ends too.
TEST_F(Actions, SignOutEndsTheAccountsWaitingQuestions) {
  const std::int64_t first = 2000;
  const std::int64_t count = 300;
  for (std::int64_t id = first; id < first + count; ++id) {
    push(action(id, id % 2 ? "ask_text" : "ask", {{"title", "Q" + std::to_string(id)}}));
    ASSERT_TRUE(asked(id)) << id;
  }
  ASSERT_TRUE(eventually([&] { return notifications_->shown().size() == std::size_t(count); }));
  ASSERT_TRUE(app::sign_out(state_).ok());

  EXPECT_TRUE(automations::automations_state(state_).asks.empty());
  for (std::int64_t id : {first, first + 1, first + count - 1}) {
    EXPECT_FALSE(automations::ask_get(state_, id)) << id;
    auto answered = automations::ask_answer(id, 0, std::nullopt, std::nullopt);
    ASSERT_FALSE(answered.ok()) << id;
    EXPECT_EQ(answered.error(), automations::ASK_OVER_TEXT);
  }
  ASSERT_TRUE(eventually([&] { return notifications_->closed().size() == std::size_t(count); }))
      << notifications_->closed().size();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(windows().mutex);
    return windows().closed.size() == std::size_t(count);
  }));
  {
    std::lock_guard<std::mutex> l(windows().mutex);
    for (std::int64_t id = first; id < first + count; ++id)
      EXPECT_NE(std::find(windows().closed.begin(), windows().closed.end(), "ask-" + std::to_string(id)),
                windows().closed.end())
          << id;
  }
  ASSERT_TRUE(ran_out());
  EXPECT_EQ(log().front().message, "Signed out");
  EXPECT_FALSE(log().front().ok);

  // An action taken in just before the sign-out asks its question after it.
  const std::size_t shown = notifications_->shown().size();
  push(action(first + count, "ask"));
  ASSERT_TRUE(ran_out());
  EXPECT_FALSE(automations::ask_get(state_, first + count));
  EXPECT_EQ(notifications_->shown().size(), shown);
  EXPECT_EQ(log().front().message, "Signed out");
  EXPECT_TRUE(service_.requests_to(fake::RESULT_PATH).empty());
}

// An answer racing a sign-out is either reported under the sign-in it was
// given to, or refused with an error: never accepted and then dropped (the
// sign-out emptied the tokens before the result went out).
TEST_F(Actions, AnAnswerRacingSignOutIsReportedOrRefused) {
  constexpr std::int64_t first = 5000;
  constexpr std::int64_t rounds = 40;
  int reported = 0;
  for (std::int64_t id = first; id < first + rounds; ++id) {
    SCOPED_TRACE(id);
    state_->config.set(service_test::signed_in(service_));
    push(action(id, "ask"));
    ASSERT_TRUE(asked(id));
    base::Status answered;
    if (id % 2) {
      // The answer first, the sign-out right after it.
      answered = automations::ask_answer(id, 0, std::nullopt, std::nullopt);
      ASSERT_TRUE(app::sign_out(state_).ok());
    } else {
      std::latch go(2);
      std::thread out([&] {
        go.arrive_and_wait();
        EXPECT_TRUE(app::sign_out(state_).ok());
      });
      go.arrive_and_wait();
      answered = automations::ask_answer(id, 0, std::nullopt, std::nullopt);
      out.join();
    }
    ASSERT_TRUE(ran_out());
    auto results = bodies(fake::RESULT_PATH);
    bool sent = std::any_of(results.begin(), results.end(), [&](const Json& b) {
      return b["id"] == id && b["ok"] == true;
    });
    if (answered.ok()) {
      EXPECT_TRUE(sent) << "accepted and never reported";
      ++reported;
    } else {
      EXPECT_EQ(answered.error(), automations::ASK_OVER_TEXT);
      EXPECT_FALSE(sent);
    }
  }
  EXPECT_GE(reported, rounds / 2);  // an answer given before the sign-out counts
}

// A sign-in that the service answers with the same token as before (the
// sequence app::sign_in runs once the browser returned): its new questions
// must take answers again, not end as signed out for ever.
TEST_F(Actions, ASignInGivenTheSameTokenBackTakesAnswersAgain) {
  state_->config.set(service_test::signed_in(service_));
  automations::let_answered_reports_out(state_, std::chrono::seconds(5));
  automations::end_sign_in_change(state_);
  push(action(6100, "ask"));
  ASSERT_TRUE(asked(6100));
  EXPECT_TRUE(automations::ask_answer(6100, 0, std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(service_.wait_for_requests(fake::RESULT_PATH, 1));
  EXPECT_EQ(bodies(fake::RESULT_PATH)[0]["id"], 6100);
}

// The computer sleeps through a question's time: the boot clock jumps past
// its end while the wait, which cannot see the sleep, still holds. An answer
// after waking is refused, and the question ends as expired.
TEST_F(Actions, AQuestionsTimeCountsTheTimeAsleep) {
  auto boot = std::make_shared<std::atomic<std::int64_t>>(5'000'000);
  auto clock = FakeClock::engine(clock_.clock);
  clock.boot_ms = [boot] { return boot->load(); };
  automations::set_engine_clock(clock);
  Json question = action(95, "ask");
  question["expires_at"] = clock_.clock->now + 300;
  push(question);
  ASSERT_TRUE(asked(95));
  *boot += 301'000;
  clock_.clock->now += 301;
  auto answered = automations::ask_answer(95, 0, std::nullopt, std::nullopt);
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error(), automations::ASK_OVER_TEXT);
  ASSERT_TRUE(ran_out());
  auto results = bodies(fake::RESULT_PATH);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (Json{{"id", 95}, {"message", "expired"}, {"ok", false}}));
}

// A question waits on the boot clock; the wall clock moving meanwhile
// changes neither its end nor what it ends as: unanswered is "expired", and a
// dismissal before its time is "dismissed".
TEST_F(Actions, TheWallClockMovingDoesNotDecideExpired) {
  struct Case {
    std::int64_t id;
    std::int64_t wall_moves;  // seconds, while the question waits
    bool dismiss;             // the window is closed before the time is up
    const char* message;
  } cases[] = {
      {81, -7200, false, "expired"},
      {82, +7200, true, "dismissed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto steady = std::make_shared<std::atomic<std::int64_t>>(clock_.clock->now * 1000);
    auto clock = FakeClock::engine(clock_.clock);
    clock.boot_ms = [steady] { return steady->load(); };
    // The question's whole wait (ten minutes, as the action names no expiry)
    // passes at once; for a dismissal it is held until the answer comes.
    clock.wait = [plain = clock.wait, fake = clock_.clock, steady, c](base::WakeSignal& signal,
                                                                      std::chrono::milliseconds d) {
      if (d != 600s || c.dismiss) return plain(signal, d);
      fake->now += c.wall_moves;
      *steady += d.count();
      return base::WakeResult::TimedOut;
    };
    automations::set_engine_clock(clock);
    push(action(c.id, "ask"));
    if (c.dismiss) {
      ASSERT_TRUE(asked(c.id));
      clock_.clock->now += c.wall_moves;
      ASSERT_TRUE(automations::resolve_ask(c.id, AskAnswer{}));
    }
    ASSERT_TRUE(ran_out());
    auto results = bodies(fake::RESULT_PATH);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), (Json{{"id", c.id}, {"message", c.message}, {"ok", false}}));
  }
}

}  // namespace
}  // namespace automations_test
