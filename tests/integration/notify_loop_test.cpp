// The notification long-poll against the fake service: the poll's address,
// the cursor, sign-in changes, token refresh, back-off and its reset, wake-ups
// that abandon a held poll, and the routing of a page's events, once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "integration/service_fixture.h"
#include "notify/loop.h"
#include "platform/fake/fake_opener.h"
#include "platform/platform.h"
#include "send/send.h"
#include "state/app_handle.h"
#include "unit/notify_fixture.h"

namespace {

using base::Json;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string ALL_KINDS = "message,delete,send,action,action_cancel,subscriptions";
const std::string AUTOMATION_KINDS = "action,action_cancel,subscriptions";

TEST(PollAddress, KindsFollowTheSwitchesAndTheCursorIsEncoded) {
  struct Case {
    const char* name;
    std::string api_url;
    bool notifications, automations;
    std::string token, cursor;
    std::optional<std::string> url;
  } cases[] = {
      {"both on", "https://api.x//", true, true, "t", "",
       "https://api.x/notifications/wait?timeout=50&kinds=" + ALL_KINDS},
      {"notifications alone", "https://api.x", true, false, "t", "",
       "https://api.x/notifications/wait?timeout=50&kinds=" + ALL_KINDS},
      {"automations alone", "https://api.x/", false, true, "t", "",
       "https://api.x/notifications/wait?timeout=50&kinds=" + AUTOMATION_KINDS},
      {"both off", "https://api.x", false, false, "t", "", std::nullopt},
      {"signed out", "https://api.x", true, true, "", "", std::nullopt},
      {"a cursor", "https://api.x", true, true, "t", "12",
       "https://api.x/notifications/wait?timeout=50&kinds=" + ALL_KINDS + "&since=12"},
      {"a cursor with reserved characters", "https://api.x", false, true, "t", "a+b&c#d e",
       "https://api.x/notifications/wait?timeout=50&kinds=" + AUTOMATION_KINDS +
           "&since=a%2Bb%26c%23d%20e"},
  };
  for (const Case& c : cases) {
    config::Config s = config::default_config();
    s.api_url = c.api_url;
    s.notifications = c.notifications;
    s.automations = c.automations;
    s.access_token = c.token;
    s.notify_cursor = c.cursor;
    auto kinds = notify::poll_kinds(s);
    ASSERT_EQ(kinds.has_value(), c.url.has_value()) << c.name;
    if (kinds) {
      EXPECT_EQ(notify::poll_url(s, *kinds), *c.url) << c.name;
    }
  }
}

// Sending opens links through the platform init_send was given, once for the
// whole test program.
platform::FakeOpener& send_opener() {
  static std::shared_ptr<platform::FakeOpener> opener = [] {
    auto made = std::make_shared<platform::FakeOpener>();
    state::AppHandle app;
    app.platform = std::make_shared<platform::Platform>();
    app.platform->opener = made;
    sending::init_send(app, std::make_shared<state::AppState>(config::default_config()));
    return made;
  }();
  return *opener;
}

class NotifyLoopTest : public testing_notify::NotifyFixture {
 protected:
  void start(config::Config settings) {
    state_ = std::make_shared<state::AppState>(std::move(settings));
    notify::NotifyLoopOptions options;
    if (!route_send_for_real_)
      options.router.send_event = [this](const state::StatePtr&, Json e) { record("send", e); };
    options.router.accept_action = [this](const state::StatePtr&, Json e) { record("action", e); };
    options.router.cancel_ask = [this](const state::StatePtr&, const Json& e) {
      record("cancel", e);
    };
    options.router.start_fetch_actions = [this](const state::StatePtr&) { record("fetch", {}); };
    options.router.route_page = [this, real = options.router.route_page](
                                    const std::function<void()>& route) {
      std::optional<base::Status> scripted;
      {
        std::lock_guard<std::mutex> l(mutex_);
        ++pages_routed_;
        if (!page_results_.empty()) {
          scripted = page_results_.front();
          page_results_.pop_front();
        }
      }
      if (!scripted) return real(route);
      route();
      return *scripted;
    };
    options.dispatcher.images = notify::ImageStore{};
    options.dispatcher.remove_received = [](const std::string&) {};
    options.timeouts.total = timeout_;
    options.wait_or_sleep = [this](milliseconds delay, base::WakeSignal&) {
      std::lock_guard<std::mutex> l(mutex_);
      sleeps_.push_back(delay);
      sleep_statuses_.push_back(notify::get_notify_status(state_));
      base::WakeResult r = base::WakeResult::TimedOut;
      if (!sleep_results_.empty()) {
        r = sleep_results_.front();
        sleep_results_.pop_front();
      }
      return r;
    };
    loop_ = std::jthread([this, options](std::stop_token stop) {
      notify::notify_loop(state_, options, stop);
    });
  }

  void TearDown() override {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
    NotifyFixture::TearDown();
  }

  void record(const std::string& kind, const Json& e) {
    std::lock_guard<std::mutex> l(mutex_);
    routed_.push_back(kind + (e.contains("id") ? ":" + e["id"].dump() : ""));
  }
  std::vector<std::string> routed() {
    std::lock_guard<std::mutex> l(mutex_);
    return routed_;
  }
  // What the router was handed, the action fetches left out.
  std::vector<std::string> routed_events() {
    std::vector<std::string> out;
    for (std::string& r : routed())
      if (r != "fetch") out.push_back(std::move(r));
    return out;
  }
  std::vector<milliseconds> sleeps() {
    std::lock_guard<std::mutex> l(mutex_);
    return sleeps_;
  }
  std::vector<std::string> sleep_statuses() {
    std::lock_guard<std::mutex> l(mutex_);
    return sleep_statuses_;
  }
  void script_sleeps(std::initializer_list<base::WakeResult> results) {
    std::lock_guard<std::mutex> l(mutex_);
    sleep_results_.insert(sleep_results_.end(), results);
  }
  // The next pages' routings are run and end with these results, in turn;
  // later ones keep their downloads in the store as the program does.
  void script_pages(std::initializer_list<base::Status> results) {
    std::lock_guard<std::mutex> l(mutex_);
    page_results_.insert(page_results_.end(), results);
  }
  std::size_t pages_routed() {
    std::lock_guard<std::mutex> l(mutex_);
    return pages_routed_;
  }

  // The titles of the toasts shown, once the one titled `last` is among them.
  std::vector<std::string> titles_through(const std::string& last) {
    std::vector<std::string> titles;
    EXPECT_TRUE(testing_wait::eventually([&] {
      titles.clear();
      for (const auto& s : notices_->shown()) titles.push_back(s.notice.title);
      return std::find(titles.begin(), titles.end(), last) != titles.end();
    })) << last;
    return titles;
  }

  // Pushes a page and waits until the loop has handled it (its next poll).
  void push_and_settle(const Json& events, const Json& next = nullptr) {
    push_page_and_settle({{"events", events}, {"next", next}});
  }
  void push_page_and_settle(const Json& page) {
    const std::size_t before = polls_.polls().size();
    polls_.push_page(page);
    ASSERT_TRUE(polls_.wait_for_polls(before + 1));
  }

  std::string cursor() { return state_->config.copy().notify_cursor; }

  // As the sign-in and sign-out commands change the settings.
  void sign_in_as(const std::string& access, const std::string& refresh) {
    {
      auto live = state_->config.lock();
      live->access_token = access;
      live->refresh_token = refresh;
      live->notify_cursor.clear();
    }
    state_->notify_wake.notify();
  }
  void sign_out() { sign_in_as("", ""); }

  // Every poll that does not carry the cursor "after-large" is answered with
  // a page over the answer bound; the next page routes the action 7 and its
  // cursor "after-next" is held. The large page's length.
  std::size_t serve_large_page() {
    const std::string padding(10'000, 'x');
    auto large = std::make_shared<std::string>(R"({"events":[)");
    for (int i = 0; large->size() < (20u << 20); ++i) {
      if (i > 0) *large += ',';
      *large += R"({"event":"action","id":0,"padding":")" + padding + R"("})";
    }
    *large += R"(],"next":"after-large"})";
    service_.set_handler("GET", fake::NOTIFICATIONS_WAIT_PATH, [large](const fake::RecordedRequest& r) {
      auto since = r.param("since");
      if (since == "after-large")
        return fake::Answer::json(200, {{"events", {{{"event", "action"}, {"id", 7}}}},
                                        {"next", "after-next"}});
      if (since == "after-next") return fake::Answer::json(200, Json::object()).after(60s);
      return fake::Answer::json_text(200, *large);
    });
    return large->size();
  }

  // Starts the loop signed in, with "send" events routed to sending and links
  // opened; gives how many links sending opened before.
  std::size_t start_sending_with_links_opened() {
    route_send_for_real_ = true;
    const std::size_t opened_before = send_opener().opened().size();
    config::Config settings = service_test::signed_in(service_);
    settings.open_links = true;
    start(settings);
    return opened_before;
  }

  service_test::SettingsDir settings_dir_;
  fake::FakeService service_;
  fake::FakeNotifications polls_{service_};
  milliseconds timeout_ = notify::POLL_TOTAL_TIMEOUT;
  bool route_send_for_real_ = false;
  state::StatePtr state_;
  std::jthread loop_;

 private:
  std::mutex mutex_;
  std::vector<std::string> routed_;
  std::vector<milliseconds> sleeps_;
  std::vector<std::string> sleep_statuses_;
  std::deque<base::WakeResult> sleep_results_;
  std::deque<base::Status> page_results_;
  std::size_t pages_routed_ = 0;
};

TEST_F(NotifyLoopTest, StatusIsReceivingBeforeTheFirstAnswerAndThePollCarriesTheToken) {
  EXPECT_EQ(notify::get_notify_status(std::make_shared<state::AppState>(config::Config{})), "off");
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_held());
  EXPECT_EQ(notify::get_notify_status(state_), "receiving");
  auto poll = polls_.polls().at(0);
  EXPECT_EQ(poll.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(poll.query, "timeout=50&kinds=" + ALL_KINDS);
}

TEST_F(NotifyLoopTest, SignedOutItWaitsWithoutPollingUntilSignIn) {
  config::Config c = service_test::signed_in(service_);
  c.access_token.clear();
  c.refresh_token.clear();
  start(c);
  // Nothing to wait for but the wake-up: a pass that polled would show here.
  EXPECT_FALSE(polls_.wait_for_polls(1, 300ms));
  EXPECT_EQ(notify::get_notify_status(state_), "off");
  {
    auto live = state_->config.lock();
    live->access_token = "access-2";
    live->refresh_token = "refresh-2";
  }
  state_->notify_wake.notify();
  ASSERT_TRUE(polls_.wait_for_polls(1));
  EXPECT_EQ(polls_.polls().at(0).header("Authorization"), "Bearer access-2");
}

TEST_F(NotifyLoopTest, CursorIsStoredOnlyWhenItChanges) {
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(1));

  push_and_settle(Json::array(), 42);
  EXPECT_EQ(cursor(), "42");
  EXPECT_NE(settings_dir_.saved().find("\"notify_cursor\": \"42\""), std::string::npos);
  EXPECT_EQ(polls_.polls().back().param("since"), "42");

  // Kept as it is, and nothing saved: the settings file stays deleted.
  std::filesystem::remove(settings_dir_.file());
  for (Json kept : {Json(nullptr), Json(""), Json(false), Json(42), Json("42")}) {
    push_and_settle(Json::array(), kept);
    EXPECT_EQ(cursor(), "42") << kept.dump();
  }
  push_page_and_settle(Json::object());
  EXPECT_EQ(cursor(), "42");
  EXPECT_FALSE(std::filesystem::exists(settings_dir_.file()));

  push_and_settle(Json::array(), "a+b&c#d e/%");
  EXPECT_EQ(cursor(), "a+b&c#d e/%");
  EXPECT_EQ(polls_.polls().back().param("since"), "a+b&c#d e/%");
  EXPECT_TRUE(std::filesystem::exists(settings_dir_.file()));
}

TEST_F(NotifyLoopTest, EventsAreRoutedInPageOrder) {
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(1));
  push_and_settle(Json::parse(R"([
    {"event":"send","id":1},
    {"event":"action","id":2},
    {"event":"message","id":3,"title":"shown"},
    {"event":"action_cancel","id":4},
    {"event":"subscriptions","id":5},
    {"event":"Action","id":6},
    {"event":"actions","id":7},
    {"id":8},
    {"event":7,"id":9},
    "not an object",
    {"event":"message","id":10,"priority":3.0,"title":"unreadable"},
    {"event":"send","id":11}
  ])"));
  EXPECT_EQ(routed(), (std::vector<std::string>{"send:1", "action:2", "cancel:4", "send:11"}));
  EXPECT_EQ(state_->automations_wake.wait_for(0s), base::WakeResult::Woken);
  EXPECT_EQ(state_->automations_wake.wait_for(0s), base::WakeResult::TimedOut);
  // The dispatcher shows the message on its own thread.
  for (int i = 0; i < 6000 && notices_->shown().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto shown = notices_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].notice.title, "shown");
}

// A page whose downloads the store could not keep is asked for again from the
// same cursor. Acting on its events each time opened the link, copied the
// text, asked for the file and ran the action again every few seconds.
TEST_F(NotifyLoopTest, APageThatComesBackActsOnNoEventTwice) {
  script_pages({base::error("disk full"), base::error("disk full")});
  const Json page = Json::parse(R"([
    {"event":"send","id":1},
    {"event":"action","id":2},
    {"event":"message","id":3,"title":"once"},
    {"event":"action_cancel","id":4}
  ])");
  for (int i = 0; i < 3; ++i) polls_.push_events(page, "c1");
  polls_.push_events(Json::parse(R"([{"event":"message","id":5,"title":"after"}])"), "c2");
  testing::internal::CaptureStderr();
  start(service_test::signed_in(service_));
  const bool polled = polls_.wait_for_polls(5);
  // The store tells its trouble once; the loop adds no line per refused page.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(polled);

  auto polls = polls_.polls();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(polls[i].param("since"), std::nullopt) << i;
  EXPECT_EQ(polls[3].param("since"), "c1");
  EXPECT_EQ(polls[4].param("since"), "c2");
  EXPECT_EQ(pages_routed(), 4u) << "each page goes to the store, one that comes back too";
  EXPECT_EQ(routed_events(), (std::vector<std::string>{"send:1", "action:2", "cancel:4"}));
  // Toasts are shown in turn: a second "once" would come before "after".
  EXPECT_EQ(titles_through("after"), (std::vector<std::string>{"once", "after"}));
}

// While the cursor is held back the service adds new events to the page:
// those are routed and the old ones are not. An event without a usable id has
// nothing to tell it by, so it is routed each time it comes.
TEST_F(NotifyLoopTest, APageThatComesBackRoutesItsNewEventsAndThoseWithoutAnId) {
  script_pages({base::error("disk full")});
  const std::string old_events = R"(
    {"event":"send","id":"a-1"},
    {"event":"action"},
    {"event":"send","id":null},
    {"event":"message","id":3,"title":"old"})";
  polls_.push_events(Json::parse("[" + old_events + "]"), "c1");
  polls_.push_events(Json::parse("[" + old_events + R"(,
    {"event":"action","id":7},
    {"event":"message","id":8,"title":"new"}])"),
                     "c2");
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(3));

  EXPECT_EQ(polls_.polls()[1].param("since"), std::nullopt);
  EXPECT_EQ(polls_.polls()[2].param("since"), "c2");
  EXPECT_EQ(routed_events(), (std::vector<std::string>{"send:\"a-1\"", "action", "send:null",
                                                       "action", "send:null", "action:7"}));
  EXPECT_EQ(titles_through("new"), (std::vector<std::string>{"old", "new"}));
}

// A new sign-in starts without a cursor and the service sends it the page
// again, whether the user signed out first or signed in over the running
// sign-in. The new sign-in takes the file over, so its announcement is routed
// again; what the page did for the user is not done again.
TEST_F(NotifyLoopTest, APageSentAgainToANewSignInRoutesOnlyItsFileAnnouncementsAgain) {
  const Json page = Json::parse(R"([
    {"event":"send","id":"f-1","kind":"file","name":"a.txt","age":0},
    {"event":"send","id":"l-1","kind":"link","url":"https://example.com/a","age":0},
    {"event":"message","id":"m","title":"hello"}
  ])");
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(1));
  push_and_settle(page, "c1");

  sign_out();
  ASSERT_TRUE(testing_wait::eventually([&] { return notify::get_notify_status(state_) == "off"; }));
  std::size_t before = polls_.polls().size();
  sign_in_as("access-2", "refresh-2");
  ASSERT_TRUE(polls_.wait_for_polls(before + 1));
  EXPECT_EQ(polls_.polls().back().header("Authorization"), "Bearer access-2");
  EXPECT_EQ(polls_.polls().back().param("since"), std::nullopt);
  push_and_settle(page, "c1");

  // Signed in again while the poll of the second sign-in is held.
  before = polls_.polls().size();
  sign_in_as("access-3", "refresh-3");
  ASSERT_TRUE(polls_.wait_for_polls(before + 1));
  EXPECT_EQ(polls_.polls().back().header("Authorization"), "Bearer access-3");
  push_and_settle(page, "c1");
  // Once more for the same sign-in: a page that comes back.
  push_and_settle(page, "c1");
  push_and_settle(Json::parse(R"([{"event":"message","id":"e","title":"end"}])"), "c2");

  EXPECT_EQ(routed_events(),
            (std::vector<std::string>{"send:\"f-1\"", "send:\"l-1\"", "send:\"f-1\"",
                                      "send:\"f-1\""}));
  EXPECT_EQ(titles_through("end"), (std::vector<std::string>{"hello", "end"}));
  EXPECT_EQ(cursor(), "c2");
}

// What sending does with a link and a clipboard push, for a sign-in that gets
// the page the one before it got: no link opened twice, no text copied twice.
TEST_F(NotifyLoopTest, ANewSignInOpensNoLinkAndCopiesNoTextAgain) {
  const std::size_t opened_before = start_sending_with_links_opened();
  ASSERT_TRUE(polls_.wait_for_polls(1));
  auto page = [](int age) {
    return Json::array({
        {{"event", "send"}, {"id", "l-1"}, {"kind", "link"}, {"url", "https://example.com/a"},
         {"age", age}},
        {{"event", "send"}, {"id", "c-1"}, {"kind", "clipboard"}, {"text", "pasted once"},
         {"age", age}},
    });
  };
  push_and_settle(page(0), "c1");
  EXPECT_EQ(clipboard_->text(), "pasted once");
  clipboard_->set("the user's own");

  const std::size_t before = polls_.polls().size();
  sign_in_as("access-2", "refresh-2");
  ASSERT_TRUE(polls_.wait_for_polls(before + 1));
  push_and_settle(page(3), "c1");
  push_and_settle(Json::parse(R"([{"event":"message","id":"e","title":"end"}])"), "c2");

  auto opened = send_opener().opened();
  opened.erase(opened.begin(), opened.begin() + opened_before);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a"}));
  EXPECT_EQ(clipboard_->text(), "the user's own");
  // Sending shows its toast on the loop's thread before "end" is routed.
  EXPECT_EQ(titles_through("end"),
            (std::vector<std::string>{"Clipboard from another device", "end"}));
}

// A message is shown whenever it differs from what was last shown under its
// id, an update back to an earlier text too. Within a page only an id's last
// version counts: a page that comes back shows none of its versions again.
TEST_F(NotifyLoopTest, AMessageIsShownWhenItDiffersFromItsLastShownVersion) {
  auto message = [](const std::string& id, const std::string& title) {
    return Json{{"event", "message"}, {"id", id}, {"title", title}};
  };
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(1));
  push_and_settle(Json::array({message("m1", "first")}), "c1");
  push_and_settle(Json::array({message("m1", "second")}), "c2");
  push_and_settle(Json::array({message("m1", "first")}), "c3");

  script_pages({base::error("disk full")});
  const Json versions = Json::array({message("m2", "draft"), message("m2", "final")});
  push_and_settle(versions, "c4");
  push_and_settle(versions, "c4");
  push_and_settle(Json::array({message("e", "end")}), "c5");

  EXPECT_EQ(polls_.polls().back().param("since"), "c5");
  EXPECT_EQ(titles_through("end"),
            (std::vector<std::string>{"first", "second", "first", "final", "end"}));
}

// A message sent again under its id updates the first one: it is shown in its
// place, also after many newer ones. A page that comes back holds the same
// deliveries, even when the service counted the announcements' ages anew: no
// link is opened twice, no text copied twice, no toast shown twice.
TEST_F(NotifyLoopTest, AnUpdatedMessageIsShownAndAPageThatComesBackActsOnNothingTwice) {
  const std::size_t opened_before = start_sending_with_links_opened();
  ASSERT_TRUE(polls_.wait_for_polls(1));
  push_and_settle(Json::parse(R"([{"event":"message","id":"old-b","title":"first"}])"), "c1");
  Json newer = Json::array();
  for (int i = 1; i <= 50; ++i)
    newer.push_back({{"event", "message"}, {"id", "n-" + std::to_string(i)}, {"title", "newer"}});
  push_and_settle(newer, "c2");

  auto page = [](int age) {
    return Json::array({
        {{"event", "message"}, {"id", "old-b"}, {"title", "second"}},
        {{"event", "send"}, {"id", "l-1"}, {"kind", "link"}, {"url", "https://example.com/a"},
         {"age", age}},
        {{"event", "send"}, {"id", "c-1"}, {"kind", "clipboard"}, {"text", "pasted once"},
         {"age", age}},
    });
  };
  script_pages({base::error("disk full"), base::error("disk full")});
  push_and_settle(page(0), "c3");
  EXPECT_EQ(clipboard_->text(), "pasted once");
  clipboard_->set("the user's own");
  push_and_settle(page(0), "c3");
  push_and_settle(page(4), "c3");
  Json last = page(9);
  last.push_back({{"event", "message"}, {"id", "after"}, {"title", "after"}});
  push_and_settle(last, "c4");

  auto polls = polls_.polls();
  ASSERT_GE(polls.size(), 7u);
  // The page refused twice came back from the cursor before it.
  for (int i = 3; i <= 4; ++i) EXPECT_EQ(polls[i].param("since"), "c2") << i;
  EXPECT_EQ(polls[5].param("since"), "c3");
  EXPECT_EQ(polls[6].param("since"), "c4");
  auto opened = send_opener().opened();
  opened.erase(opened.begin(), opened.begin() + opened_before);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a"}));
  EXPECT_EQ(clipboard_->text(), "the user's own");

  // Sending shows its toasts on the loop's thread, the dispatcher on its own:
  // by "after" both have shown all that came before it, in either order.
  std::vector<std::string> titles = titles_through("after");
  std::vector<std::string> expected{"first", "second", "Clipboard from another device", "after"};
  expected.insert(expected.end(), 50, "newer");
  std::sort(titles.begin(), titles.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(titles, expected);
  // Toasts of different ids may be shown in either order.
  auto shown = notices_->shown();
  auto titled = [&](const char* title) {
    return std::find_if(shown.begin(), shown.end(), [title](const auto& s) { return s.notice.title == title; });
  };
  auto first = titled("first"), second = titled("second");
  ASSERT_NE(first, shown.end());
  ASSERT_NE(second, shown.end());
  EXPECT_EQ(second->replaces, first->as) << "the update takes the first one's place";
}

// A page over the answer bound was refused on every poll: the cursor never
// moved and nothing was delivered again. The service here sends the large
// page to every poll that does not carry its cursor, as the real one would.
TEST_F(NotifyLoopTest, APageTooLargeToKeepIsSkippedWithALineAndTheNextOneIsDelivered) {
  const std::size_t large = serve_large_page();
  testing::internal::CaptureStderr();
  start(service_test::signed_in(service_));
  EXPECT_TRUE(testing_wait::eventually([&] { return cursor() == "after-next"; }));
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(routed(), (std::vector<std::string>{"fetch", "action:7"}))
      << "the skipped page's actions are fetched, the next page is routed";
  EXPECT_EQ(err, "notifications: skipped a page of " + std::to_string(large) +
                     " bytes, more than 8388608\n");
}

// Files of an earlier page that the store has not kept yet hold the cursor:
// a skipped page must not move it past them either.
TEST_F(NotifyLoopTest, ASkippedPageStoresNoCursorWhileEarlierFilesAreNotKept) {
  script_pages({base::error("disk full")});
  const std::size_t large = serve_large_page();
  testing::internal::CaptureStderr();
  start(service_test::signed_in(service_));
  EXPECT_TRUE(testing_wait::eventually([&] { return cursor() == "after-next"; }));
  std::string err = testing::internal::GetCapturedStderr();

  auto polls = polls_.polls();
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(polls[0].param("since"), std::nullopt);
  EXPECT_EQ(polls[1].param("since"), std::nullopt) << "the refused skip stored no cursor";
  EXPECT_EQ(polls[2].param("since"), "after-large");
  EXPECT_EQ(sleeps(), (std::vector<milliseconds>{3s}));
  EXPECT_EQ(sleep_statuses(), (std::vector<std::string>{"receiving"}));
  EXPECT_EQ(pages_routed(), 3u) << "the skipped page twice, then the next page";
  // The back-off ran its full length: the page skipped at last fetches actions.
  EXPECT_EQ(routed(), (std::vector<std::string>{"fetch", "action:7"}));
  EXPECT_EQ(err, "notifications: skipped a page of " + std::to_string(large) +
                     " bytes, more than 8388608\n");
}

// The whole road of a pushed text: the long-poll hands it to the receive side,
// which lists it among the received items and shows it as a toast.
TEST_F(NotifyLoopTest, APushedTextReachesTheReceivedList) {
  route_send_for_real_ = true;
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_held(1));
  push_and_settle(Json::array({{{"event", "send"},
                                {"id", "t-1"},
                                {"kind", "text"},
                                {"text", "hello from the phone"},
                                {"age", 0}}}),
                  "c1");
  auto received = state_->received.copy();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].id, "t-1");
  EXPECT_EQ(received[0].kind, "text");
  EXPECT_EQ(received[0].text, "hello from the phone");
  auto shown = notices_->shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().notice.body.find("hello from the phone"), std::string::npos);
}

TEST_F(NotifyLoopTest, APageOfAnotherSignInRoutesNothingAndStoresNoCursor) {
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(1));

  // Signed in again while the poll is held; nothing wakes the loop.
  state_->config.lock()->refresh_token = "refresh-2";
  push_and_settle(Json::parse(R"([{"event":"send","id":1}])"), "c1");
  EXPECT_TRUE(routed().empty());
  EXPECT_EQ(cursor(), "");

  // Signed out while the next poll is held: after that page the loop idles.
  {
    auto live = state_->config.lock();
    live->access_token.clear();
    live->refresh_token.clear();
  }
  const std::size_t before = polls_.polls().size();
  polls_.push_events(Json::parse(R"([{"event":"action","id":2}])"), "c2");
  ASSERT_TRUE(polls_.wait_taken());
  EXPECT_FALSE(polls_.wait_for_polls(before + 1, 300ms));
  EXPECT_TRUE(routed().empty());
  EXPECT_EQ(cursor(), "");
  EXPECT_TRUE(sleeps().empty());
}

// A page's answer wakes what waits for the service (downloads that decide by
// their owner whether they still belong to the sign-in) only once the page's
// announcements are routed: before, a download the page gives to a new
// sign-in ended as another sign-in's. It runs before the back-off of a page
// the store refused and before the cursor is stored; a page of another
// sign-in is an answer all the same.
TEST_F(NotifyLoopTest, WhatWaitsForTheServiceRunsOnceThePageIsRouted) {
  struct Woken {
    std::size_t sleeps;
    std::string cursor;
    bool operator==(const Woken&) const = default;
  };
  // Shared: a callback left waiting when the test fails may run after it.
  struct Log {
    std::mutex mutex;
    std::vector<Woken> woken;
  };
  auto log = std::make_shared<Log>();
  auto wait_for_the_service = [&] {
    state_->service_reach.lost();
    state_->service_reach.when_up([this, log] {
      record("up", {});
      std::lock_guard<std::mutex> l(log->mutex);
      log->woken.push_back({sleeps().size(), cursor()});
    });
  };
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_held(1));

  wait_for_the_service();
  script_pages({base::error("disk full")});
  push_and_settle(Json::parse(R"([{"event":"send","id":1}])"), "c1");
  wait_for_the_service();
  push_and_settle(Json::parse(R"([{"event":"send","id":2}])"), "c2");
  state_->config.lock()->refresh_token = "refresh-2";
  wait_for_the_service();
  push_and_settle(Json::parse(R"([{"event":"send","id":3}])"), "c3");

  EXPECT_EQ(routed_events(), (std::vector<std::string>{"send:1", "up", "send:2", "up", "up"}));
  std::lock_guard<std::mutex> l(log->mutex);
  EXPECT_EQ(log->woken, (std::vector<Woken>{{0, ""}, {1, ""}, {1, "c2"}}));
}

TEST_F(NotifyLoopTest, A401RefreshesOnceThenBacksOffThenMayRefreshAgain) {
  for (int i = 0; i < 3; ++i) polls_.push_answer(fake::Answer::empty(401));
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(4));
  auto polls = polls_.polls();
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(polls[1].header("Authorization"), std::string("Bearer ") + fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_EQ(service_.requests_to("/device/refresh").size(), 2u);
  EXPECT_EQ(sleeps(), (std::vector<milliseconds>{3s}));
  EXPECT_EQ(sleep_statuses(), (std::vector<std::string>{"reconnecting"}));
}

TEST_F(NotifyLoopTest, FailuresBackOffDoublingAndAGoodPageFetchesActions) {
  polls_.push_answer(fake::Answer::empty(503));
  polls_.push_answer(fake::Answer::dropped());
  polls_.push_answer(fake::Answer::json_text(200, "{\"events\":{}}"));
  polls_.push_answer(fake::Answer::json_text(200, "not json"));
  polls_.push_answer(fake::Answer::empty(500));
  polls_.push_answer(fake::Answer::empty(404));
  polls_.push_answer(fake::Answer::empty(429));
  polls_.push_events(Json::array(), "c");
  polls_.push_answer(fake::Answer::empty(502));
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(10));
  EXPECT_EQ(sleeps(), (std::vector<milliseconds>{3s, 6s, 12s, 24s, 48s, 60s, 60s, 3s}));
  EXPECT_EQ(routed(), (std::vector<std::string>{"fetch"}));
  EXPECT_EQ(cursor(), "c");
  EXPECT_EQ(notify::get_notify_status(state_), "reconnecting");
}

TEST_F(NotifyLoopTest, AWakeUpResetsTheBackOffAndTheNextPageFetchesNothing) {
  script_sleeps({base::WakeResult::TimedOut, base::WakeResult::Woken});
  for (int i = 0; i < 3; ++i) polls_.push_answer(fake::Answer::empty(503));
  polls_.push_events(Json::array());
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(5));
  // 3 s ran out (6 next), 6 s was woken (3 next), then 3 s ran out and the
  // page after it fetches actions.
  EXPECT_EQ(sleeps(), (std::vector<milliseconds>{3s, 6s, 3s}));
  EXPECT_EQ(routed(), (std::vector<std::string>{"fetch"}));
  EXPECT_EQ(notify::get_notify_status(state_), "receiving");
}

TEST_F(NotifyLoopTest, AGoodPageAfterAWokenBackOffFetchesNothing) {
  script_sleeps({base::WakeResult::Woken});
  polls_.push_answer(fake::Answer::empty(503));
  polls_.push_events(Json::array());
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(3));
  EXPECT_EQ(sleeps(), (std::vector<milliseconds>{3s}));
  EXPECT_TRUE(routed().empty());
}

TEST_F(NotifyLoopTest, AStalledAnswerIsAFailure) {
  timeout_ = 300ms;
  polls_.push_answer(fake::Answer::json(200, {{"events", Json::array()}}).stalled(3));
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(2));
  // Later polls time out as well, each a failure of its own.
  ASSERT_FALSE(sleeps().empty());
  EXPECT_EQ(sleeps().front(), 3s);
}

TEST_F(NotifyLoopTest, AutomationEventsAloneKeepTheStatusOffThroughFailures) {
  config::Config c = service_test::signed_in(service_);
  c.notifications = false;
  polls_.push_answer(fake::Answer::empty(503));
  start(c);
  ASSERT_TRUE(polls_.wait_for_polls(2));
  EXPECT_EQ(polls_.polls().at(0).param("kinds"), AUTOMATION_KINDS);
  EXPECT_EQ(sleep_statuses(), (std::vector<std::string>{"off"}));
  EXPECT_EQ(notify::get_notify_status(state_), "off");
}

TEST_F(NotifyLoopTest, SwitchingNotificationsAbandonsTheHeldPollAtOnce) {
  start(service_test::signed_in(service_));
  ASSERT_TRUE(polls_.wait_for_polls(1));
  ASSERT_TRUE(polls_.wait_held(1));

  state_->config.lock()->notifications = false;
  state_->notify_wake.notify();
  // The fake holds a poll for 50 s: a second one now means the first was dropped.
  ASSERT_TRUE(polls_.wait_for_polls(2));
  EXPECT_EQ(polls_.polls().at(1).param("kinds"), AUTOMATION_KINDS);

  state_->config.lock()->notifications = true;
  state_->notify_wake.notify();
  ASSERT_TRUE(polls_.wait_for_polls(3));
  EXPECT_EQ(polls_.polls().at(2).param("kinds"), ALL_KINDS);
  EXPECT_TRUE(sleeps().empty());

  // A page pushed now goes to the live poll, not to an abandoned one.
  push_and_settle(Json::parse(R"([{"event":"send","id":1}])"));
  EXPECT_EQ(routed(), (std::vector<std::string>{"send:1"}));
}

TEST_F(NotifyLoopTest, BothSwitchesOffIdlesUntilWoken) {
  config::Config c = service_test::signed_in(service_);
  c.notifications = false;
  c.automations = false;
  start(c);
  EXPECT_FALSE(polls_.wait_for_polls(1, 300ms));
  state_->config.lock()->automations = true;
  state_->notify_wake.notify();
  ASSERT_TRUE(polls_.wait_for_polls(1));
  EXPECT_EQ(polls_.polls().at(0).param("kinds"), AUTOMATION_KINDS);
}

}  // namespace
