// Toasts through org.freedesktop.Notifications on a private session bus (run
// under dbus-run-session), against the fake notification server.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbus/fake_notification_server.h"
#include "fake_service.h"
#include "notify/buttons.h"
#include "notify/notify.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_opener.h"
#include "platform/linux/notifications_dbus.h"
#include "send/toast_commands.h"

namespace {

using namespace std::chrono_literals;
using notify::Toast;
using notify::ToastCommand;
using testing_notify::FakeNotificationServer;
using testing_notify::FakeServerOptions;
using testing_notify::NotifyCall;

ToastCommand copy_command(std::string text) {
  ToastCommand c;
  c.kind = ToastCommand::Kind::CopyText;
  c.text = std::move(text);
  return c;
}

Toast toast(std::string tag, std::string title = "Title") {
  Toast t;
  t.tag = std::move(tag);
  t.title = std::move(title);
  return t;
}

class NotifyDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_server();
    connect();
    sending::set_toast_command_hook([this](ToastCommand c) {
      std::lock_guard<std::mutex> l(mutex_);
      commands_.push_back(std::move(c));
      cv_.notify_all();
    });
  }

  void TearDown() override {
    sending::set_toast_command_hook({});
    notify::init_notify(nullptr, nullptr, nullptr);
  }

  void start_server(FakeServerOptions options = {}) {
    server_.reset();
    server_ = std::make_unique<FakeNotificationServer>(options);
    ASSERT_TRUE(server_->ok()) << "the fake server did not get the name";
  }

  // A fresh program side: a new bus connection and an empty list of toasts.
  void connect() {
    notices_ = std::make_shared<platform::DbusNotifications>();
    notify::init_notify(notices_, clipboard_, opener_);
  }

  // Shows the toast and gives what the server received for it.
  NotifyCall show(Toast t) {
    std::size_t before = server_->calls().size();
    notify::show_toast(std::move(t));
    EXPECT_TRUE(server_->wait_for_calls(before + 1)) << "no Notify reached the server";
    auto calls = server_->calls();
    return calls.size() > before ? calls.back() : NotifyCall{};
  }

  std::vector<ToastCommand> wait_for_commands(std::size_t count) {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait_for(l, 5s, [&] { return commands_.size() >= count; });
    return commands_;
  }

  std::unique_ptr<FakeNotificationServer> server_;
  std::shared_ptr<platform::DbusNotifications> notices_;
  std::shared_ptr<platform::FakeClipboard> clipboard_ = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ToastCommand> commands_;
};

TEST_F(NotifyDbusTest, NotifyCarriesTextsPicturesAndButtonsAsActions) {
  Toast t = toast("t1", "Photo from Ann");
  t.body = "Look at this";
  t.attribution = "#family";
  t.logo_path = "/tmp/icons/ann.png";
  t.image_path = "/tmp/pictures/beach day.jpg";
  t.click = copy_command("body");
  t.buttons = {notify::command_button("Copy", copy_command("x")),
               notify::command_button("Open", copy_command("y"))};
  NotifyCall call = show(std::move(t));
  EXPECT_EQ(call.app_name, "Vantrel");
  EXPECT_EQ(call.replaces_id, 0u);
  EXPECT_EQ(call.summary, "Photo from Ann");
  EXPECT_EQ(call.body, "Look at this\n#family");
  EXPECT_EQ(call.app_icon, "file:///tmp/icons/ann.png");
  EXPECT_EQ(call.image_path, "file:///tmp/pictures/beach%20day.jpg");
  EXPECT_EQ(call.actions,
            (std::vector<std::string>{"default", "Open", "a0", "Copy", "a1", "Open"}));
}

// Without the entry a server cannot name, group or mute the program's
// notices; without an icon they showed no logo at all.
TEST_F(NotifyDbusTest, EveryNoticeNamesTheProgramAndShowsItsIconUnlessItHasAPicture) {
  struct Case {
    std::optional<std::string> logo;
    std::string icon;
  } cases[] = {
      {std::nullopt, "app.vantrel.desktop"},
      {"/tmp/icons/ann.png", "file:///tmp/icons/ann.png"},
      {"/tmp/icons/ann.svg", "app.vantrel.desktop"},  // a picture servers may not show
  };
  for (const Case& c : cases) {
    Toast t = toast("identity");
    t.logo_path = c.logo;
    NotifyCall call = show(std::move(t));
    SCOPED_TRACE(c.logo.value_or("no logo"));
    EXPECT_EQ(call.desktop_entry, "app.vantrel.desktop");
    EXPECT_EQ(call.app_icon, c.icon);
  }
}

TEST_F(NotifyDbusTest, PriorityBecomesUrgencySoundAndExpiry) {
  struct Case {
    int priority;
    int urgency;
    bool silent;
    int expire;
  } cases[] = {
      {0, 1, true, -1}, {1, 0, true, -1}, {2, 1, true, -1},
      {3, 1, false, -1}, {4, 2, false, -1}, {5, 2, false, 0},
  };
  for (const Case& c : cases) {
    Toast t = toast("p" + std::to_string(c.priority));
    t.priority = static_cast<std::uint8_t>(c.priority);
    NotifyCall call = show(std::move(t));
    SCOPED_TRACE("priority " + std::to_string(c.priority));
    EXPECT_EQ(call.urgency, c.urgency);
    EXPECT_EQ(call.suppress_sound, c.silent);
    EXPECT_EQ(call.expire_timeout, c.expire);
  }
}

// A server that reads body markup would otherwise render (or hide) tags and
// entities that came from the service.
TEST_F(NotifyDbusTest, BodyIsEscapedOnlyForServersThatReadMarkup) {
  for (bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "body-markup" : "plain");
    start_server(FakeServerOptions{markup});
    connect();
    Toast t = toast("m", "<i>5 & 6</i>");
    t.body = "<b>bold</b> & &amp; <a href=\"x\">";
    NotifyCall call = show(std::move(t));
    EXPECT_EQ(call.summary, "<i>5 & 6</i>");
    EXPECT_EQ(call.body, markup ? "&lt;b&gt;bold&lt;/b&gt; &amp; &amp;amp; &lt;a href=\"x\"&gt;"
                                : "<b>bold</b> & &amp; <a href=\"x\">");
  }
}

TEST_F(NotifyDbusTest, SameTagReplacesAndDismissCloses) {
  NotifyCall first = show(toast("ring", "Ringing"));
  NotifyCall second = show(toast("ring", "Ringing again"));
  NotifyCall other = show(toast("other"));
  EXPECT_EQ(second.replaces_id, first.id);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(other.replaces_id, 0u);
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(server_->capability_queries(), 1) << "capabilities are read once per server";

  notify::dismiss_toast("ring");
  ASSERT_TRUE(server_->wait_for_closed(1));
  EXPECT_EQ(server_->closed(), std::vector<std::uint32_t>{first.id});
  EXPECT_EQ(server_->on_screen(), std::set<std::uint32_t>{other.id});

  // Shown again after the dismissal: a new notice, not a replacement.
  EXPECT_EQ(show(toast("ring")).replaces_id, 0u);
}

// Replacing and removing by tag once worked only for the newest 50 toasts.
TEST_F(NotifyDbusTest, TheOldestOfManyToastsIsStillReplacedAndDismissed) {
  NotifyCall oldest = show(toast("oldest"));
  NotifyCall updated = show(toast("updated"));
  for (int i = 0; i < 60; ++i) show(toast("newer" + std::to_string(i)));

  NotifyCall again = show(toast("updated", "Updated"));
  EXPECT_EQ(again.replaces_id, updated.id);
  EXPECT_EQ(again.id, updated.id);
  notify::dismiss_toast("oldest");
  ASSERT_TRUE(server_->wait_for_closed(1));
  EXPECT_EQ(server_->closed(), std::vector<std::uint32_t>{oldest.id});
  EXPECT_EQ(server_->on_screen().size(), 61u);
}

// A notice the user dismissed is gone from the server: the program neither
// replaces nor closes it by its old number.
TEST_F(NotifyDbusTest, ANoticeTheServerClosedIsForgotten) {
  NotifyCall gone = show(toast("gone"));
  Toast marker = toast("marker");
  marker.click = copy_command("marker");
  NotifyCall marked = show(std::move(marker));
  server_->dismiss(gone.id);
  // Signals arrive in the order the server sent them.
  server_->click(marked.id, "default");
  ASSERT_EQ(wait_for_commands(1).size(), 1u);

  notify::dismiss_toast("gone");
  EXPECT_EQ(show(toast("gone")).replaces_id, 0u);
  notify::dismiss_toast("marker");
  ASSERT_TRUE(server_->wait_for_closed(1));
  EXPECT_EQ(server_->closed(), std::vector<std::uint32_t>{marked.id});
}

// A server being restarted loses no toast: the one sent meanwhile waits for
// the next server.
TEST_F(NotifyDbusTest, AToastSentWhileTheServerRestartsReachesTheNextOne) {
  show(toast("before"));
  server_.reset();
  testing::internal::CaptureStderr();
  notify::show_toast(toast("meanwhile", "Sent meanwhile"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  start_server();
  ASSERT_TRUE(server_->wait_for_calls(1)) << "the kept toast did not reach the new server";
  EXPECT_EQ(server_->calls().at(0).summary, "Sent meanwhile");
}

// Two threads showing one tag at once must not leave two notices on screen.
TEST_F(NotifyDbusTest, ConcurrentShowsOfOneTagLeaveOneNotice) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      for (int k = 0; k < 20; ++k) notify::show_toast(toast("same", std::to_string(i)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(server_->calls().size(), 160u);
  EXPECT_EQ(server_->on_screen().size(), 1u);
}

TEST_F(NotifyDbusTest, ClicksOnBodyAndButtonsRunTheirCommands) {
  Toast t = toast("c");
  t.click = copy_command("body");
  t.buttons = {notify::command_button("One", copy_command("one")),
               notify::command_button("Two", copy_command("two"))};
  NotifyCall call = show(std::move(t));

  server_->click(call.id, "a1");                   // sent to us alone, as most servers do
  server_->click(call.id, "default", true);        // sent to every listener
  server_->click(call.id, "a0");
  auto commands = wait_for_commands(3);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], copy_command("two"));
  EXPECT_EQ(commands[1], copy_command("body"));
  EXPECT_EQ(commands[2], copy_command("one"));
}

// Any bus client can emit ActionInvoked; only the server that showed the
// notice may click it, and only notices this program shows count.
TEST_F(NotifyDbusTest, ClicksFromOthersOrOnUnknownNoticesAreIgnored) {
  Toast t = toast("guarded");
  t.buttons = {notify::command_button("Go", copy_command("go")),
               notify::command_button("Real", copy_command("real"))};
  NotifyCall call = show(std::move(t));

  testing_notify::click_as_impostor(call.id, "a0");
  server_->click(call.id + 100, "a0", true);
  server_->click(call.id, "a1");  // the only genuine click, sent last
  // Signals reach the program in the order the bus routed them: once the
  // genuine click is in, the two before it have been dealt with.
  auto commands = wait_for_commands(1);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], copy_command("real"));
}

// After the server is replaced, an old number may belong to another
// program's notice on the new server: it is neither replaced nor closed there.
TEST_F(NotifyDbusTest, NumbersOfAStoppedServerAreNotUsedOnItsSuccessor) {
  NotifyCall x = show(toast("x"));
  show(toast("y"));
  start_server();
  NotifyCall x_again = show(toast("x"));
  EXPECT_EQ(x_again.replaces_id, 0u) << "old id " << x.id << " sent to the new server";

  notify::dismiss_toast("y");  // shown by the old server: goes nowhere
  notify::dismiss_toast("x");  // shown by the new one
  // Sent in this order on one connection: a stray close of "y" would come first.
  ASSERT_TRUE(server_->wait_for_closed(1));
  EXPECT_EQ(server_->closed(), std::vector<std::uint32_t>{x_again.id});
}

// Without a server a toast that must be confirmed fails with the words
// callers tell apart; show_toast keeps its toast for the next server.
TEST_F(NotifyDbusTest, WithoutAServerAConfirmedShowFailsAndAPlainOneIsKept) {
  server_.reset();
  connect();
  EXPECT_EQ(notify::try_show_toast(toast("lost")).error(), platform::NO_NOTICE_SERVER);
  testing::internal::CaptureStderr();
  notify::show_toast(toast("kept"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

class NotifyDbusHttpTest : public NotifyDbusTest {
 protected:
  notify::Action http_button(std::string url, std::map<std::string, std::string> headers = {}) {
    auto a = notify::read_action(base::Json{{"action", "http"},
                                            {"label", "Call"},
                                            {"url", url},
                                            {"method", "put"},
                                            {"body", "{\"on\":true}"}});
    EXPECT_TRUE(a.ok());
    a->headers = std::move(headers);
    return *a;
  }

  // Clicks the only button of a toast holding `button`; the server's next Notify, if any.
  std::optional<NotifyCall> click_button(notify::Action button, bool expect_error) {
    Toast t = toast("http");
    t.buttons = {std::move(button)};
    NotifyCall call = show(std::move(t));
    std::size_t before = server_->calls().size();
    server_->click(call.id, "a0");
    if (!expect_error) return std::nullopt;
    if (!server_->wait_for_calls(before + 1)) return std::nullopt;
    return server_->calls().back();
  }

  fake::FakeService service_;
};

TEST_F(NotifyDbusHttpTest, HttpButtonSendsItsRequest) {
  service_.set_default("PUT", "/lights", fake::Answer::empty(204));
  click_button(http_button(service_.url() + "/lights", {{"X-Token", "abc"}}), false);
  ASSERT_TRUE(service_.wait_for_requests("/lights", 1));
  auto r = service_.requests_to("/lights").at(0);
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.header("X-Token"), "abc");
  EXPECT_EQ(r.body, "{\"on\":true}");
  EXPECT_FALSE(r.header("Authorization"));
}

// A button from the service must not read local files or add header lines.
TEST_F(NotifyDbusHttpTest, HttpButtonsOutsideHttpOrWithLineBreaksAreRefused) {
  service_.set_default("PUT", "/lights", fake::Answer::empty(204));
  struct Case {
    std::string url;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"file:///etc/passwd", {}},
      {service_.url() + "/lights", {{"X-Token", "abc\r\nX-Admin: yes"}}},
      {service_.url() + "/lights", {{"Bad Name", "1"}}},
  };
  for (const Case& c : cases) {
    auto error = click_button(http_button(c.url, c.headers), true);
    ASSERT_TRUE(error) << "no failure toast for " << c.url;
    EXPECT_EQ(error->summary, "\u201C" "Call\u201D didn't work");
    EXPECT_EQ(error->body, "the request failed");
  }
  EXPECT_TRUE(service_.requests_to("/lights").empty());
}

}  // namespace
