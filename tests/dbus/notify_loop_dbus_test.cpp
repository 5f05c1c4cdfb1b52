// From the fake service's long-poll to the desktop's notification server on a
// private session bus (run under dbus-run-session): a "message" event becomes
// a notice with its title, its Markdown as text, its tags, buttons and
// picture; a "delete" event closes it; a message sent again under its id
// takes the first one's place, and a page that comes back shows nothing twice.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "dbus/fake_notification_server.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "notify/loop.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_opener.h"
#include "platform/linux/notifications_dbus.h"

namespace {

using base::Json;
namespace fs = std::filesystem;

// Builds `size` bytes that begin with the PNG signature's first four bytes and are 'p' after them.
// For example, png(2048) is 2048 bytes long, and the saved picture is later compared against it
// byte for byte.
std::string png(std::size_t size) {
  std::string bytes(size, 'p');
  bytes.replace(0, 4, "\x89PNG");
  return bytes;
}

std::string path_of(const std::string& file_url) {
  const std::string prefix = "file://";
  return file_url.rfind(prefix, 0) == 0 ? file_url.substr(prefix.size()) : std::string();
}

TEST(NotifyLoopDbus, AMessageBecomesANoticeAndADeleteClosesIt) {
  testing_notify::FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  auto notices = std::make_shared<platform::DbusNotifications>();
  notify::init_notify(notices, std::make_shared<platform::FakeClipboard>(),
                      std::make_shared<platform::FakeOpener>());

  fake::FakeService service;
  fake::FakeNotifications polls(service);
  // The picture comes from a second fake service, and its certificate is handed to the
  // dispatcher's HTTP client below.
  fake::FakeService pictures(fake::FakeService::Options{0, true});
  fake::Answer picture = fake::Answer::empty(200);
  picture.body = png(2048);
  pictures.set_default("GET", "/cat.png", picture);

  // The process id keeps parallel runs apart, and the folder is removed first so files left by an
  // earlier run cannot satisfy the checks.
  const fs::path folder = fs::temp_directory_path() / ("vantrel-dbus-images-" + std::to_string(getpid()));
  fs::remove_all(folder);

  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access";
  settings.refresh_token = "refresh";
  auto state = std::make_shared<state::AppState>(settings);

  notify::NotifyLoopOptions options;
  options.router.start_fetch_actions = nullptr;
  options.dispatcher.make_client = [pem = pictures.certificate_pem()] {
    return std::make_unique<base::HttpClient>(pem);
  };
  options.dispatcher.images = notify::default_image_store();
  options.dispatcher.images.folder = folder;
  options.dispatcher.remove_received = [](const std::string&) {};
  {
    // The block scope makes the jthread join before init_notify is reset below, so the loop never
    // shows toasts through cleared notifiers.
    std::jthread loop([&](std::stop_token stop) { notify::notify_loop(state, options, stop); });
    // Waits until the loop has a poll open before events are pushed to it.
    ASSERT_TRUE(polls.wait_for_polls(1));
    polls.push_events(Json::array({Json{
        {"event", "message"},
        {"id", "n-1"},
        {"title", "Backup done"},
        {"message", "# Report\n\nAll **12** files.\n\n- one\n- two"},
        {"markdown", true},
        {"tags", {"home", " "}},
        {"attach", {{"url", pictures.url() + "/cat.png"}, {"image", true}}},
        {"actions",
         {{{"action", "view"}, {"label", "Open"}, {"url", "https://example.com"}},
          {{"action", "copy"}, {"label", "Copy"}, {"value", "12"}}}},
        {"priority", 4},
    }}));
    ASSERT_TRUE(server.wait_for_calls(1, std::chrono::seconds(15)));
    auto call = server.calls().at(0);
    EXPECT_EQ(call.summary, "Backup done");
    // The heading marker and the bold stars are dropped, list items become bullets, and the tags
    // become a trailing "#home" line, with the blank tag " " left out.
    EXPECT_EQ(call.body, "Report\n\nAll 12 files.\n\n\u2022 one\n\u2022 two\n#home");
    // Each button gets the key "a" plus its index, and there is no "default" entry because the
    // message has no click action.
    EXPECT_EQ(call.actions, (std::vector<std::string>{"a0", "Open", "a1", "Copy"}));
    // Priority 4 maps to urgency 2, the critical level.
    EXPECT_EQ(call.urgency, 2);
    ASSERT_TRUE(call.image_path);
    const std::string picture_path = path_of(*call.image_path);
    EXPECT_EQ(fs::path(picture_path).parent_path(), folder);
    EXPECT_EQ(*base::read_file(picture_path), png(2048));

    polls.push_events(Json::array({Json{{"event", "delete"}, {"target", "n-1"}}}));
    ASSERT_TRUE(server.wait_for_closed(1, std::chrono::seconds(15)));
    // The delete event for "n-1" closes the id the server gave that notice.
    EXPECT_EQ(server.closed().at(0), call.id);
    loop.request_stop();
  }
  notify::init_notify(nullptr, nullptr, nullptr);
  fs::remove_all(folder);
}

TEST(NotifyLoopDbus, AnUpdatedMessageReplacesItsToastAndAPageThatComesBackShowsNothingTwice) {
  testing_notify::FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  notify::init_notify(std::make_shared<platform::DbusNotifications>(),
                      std::make_shared<platform::FakeClipboard>(),
                      std::make_shared<platform::FakeOpener>());
  fake::FakeService service;
  fake::FakeNotifications polls(service);
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access";
  settings.refresh_token = "refresh";
  auto state = std::make_shared<state::AppState>(settings);

  // A shared atomic lets the routing lambda, which runs on the loop thread, and the test body use
  // the same counter.
  auto refusals = std::make_shared<std::atomic<int>>(0);
  notify::NotifyLoopOptions options;
  options.router.start_fetch_actions = nullptr;
  // Refuses as many pages as `refusals` says, after routing them, as the
  // store does when it cannot keep a page's files.
  options.router.route_page = [refusals](const std::function<void()>& route) -> base::Status {
    // The page is routed before it is refused, so a refused page's toasts are already shown. The
    // check on the last three calls proves that resending the page does not show them again.
    route();
    if (refusals->load() > 0) {
      --*refusals;
      return base::error("disk full");
    }
    return base::Status::success();
  };
  // The back-off is not what this test is about.
  options.wait_or_sleep = [](std::chrono::milliseconds, base::WakeSignal&) {
    // Returning Woken at once lets a refused page be retried with no delay.
    return base::WakeResult::Woken;
  };
  options.dispatcher.images = notify::ImageStore{};
  options.dispatcher.remove_received = [](const std::string&) {};
  auto message = [](const std::string& id, const std::string& title) {
    return Json{{"event", "message"}, {"id", id}, {"title", title}};
  };
  const auto guard = std::chrono::seconds(60);
  {
    std::jthread loop([&](std::stop_token stop) { notify::notify_loop(state, options, stop); });
    ASSERT_TRUE(polls.wait_for_polls(1));
    polls.push_events(Json::array({message("old-b", "first")}), "c1");
    Json newer = Json::array();
    // Page c2 holds 50 other messages, which pushes "old-b" well behind the newest notices. With
    // the first page, this makes 51 Notify calls.
    for (int i = 1; i <= 50; ++i) newer.push_back(message("n-" + std::to_string(i), "newer"));
    polls.push_events(newer, "c2");
    ASSERT_TRUE(server.wait_for_calls(51, guard));
    // A third poll means the loop has accepted page c2 and is asking for more.
    ASSERT_TRUE(polls.wait_for_polls(3));

    // The update comes on a page refused twice: the service sends it again.
    *refusals = 2;
    const Json update = Json::array({message("old-b", "second"), message("m", "new")});
    // The same page is pushed three times: the first two are refused and the third is accepted.
    for (int i = 0; i < 3; ++i) polls.push_events(update, "c3");
    polls.push_events(Json::array({message("e", "after")}), "c4");
    // 54 is the first 51 calls plus "second", "new" and "after".
    ASSERT_TRUE(server.wait_for_calls(54, guard));
    loop.request_stop();
  }
  notify::init_notify(nullptr, nullptr, nullptr);

  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 54u);
  std::vector<std::string> last;
  for (std::size_t i = 51; i < calls.size(); ++i) last.push_back(calls[i].summary);
  EXPECT_EQ(last, (std::vector<std::string>{"second", "new", "after"}))
      << "shown in turn: a toast shown twice would come before \"after\"";
  // "second" replaces old-b's notice by tag even after 50 newer toasts, and it keeps the same id.
  EXPECT_EQ(calls[51].replaces_id, calls[0].id);
  EXPECT_EQ(calls[51].id, calls[0].id);
  auto sent = polls.polls();
  ASSERT_GE(sent.size(), 6u);
  // Refused pages do not move the cursor. Polls four and five still ask since "c2", and only the
  // poll after the accepted page asks since "c3".
  EXPECT_EQ(sent[3].param("since"), "c2");
  EXPECT_EQ(sent[4].param("since"), "c2");
  EXPECT_EQ(sent[5].param("since"), "c3");
}

}  // namespace
