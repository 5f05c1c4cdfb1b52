// From the fake service's long-poll to the desktop's notification server on a
// private session bus (run under dbus-run-session): a "message" event becomes
// a notice with its title, its Markdown as text, its tags, buttons and
// picture; a "delete" event closes it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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
  fake::FakeService pictures(fake::FakeService::Options{0, true});
  fake::Answer picture = fake::Answer::empty(200);
  picture.body = png(2048);
  pictures.set_default("GET", "/cat.png", picture);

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
    std::jthread loop([&](std::stop_token stop) { notify::notify_loop(state, options, stop); });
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
    EXPECT_EQ(call.body, "Report\n\nAll 12 files.\n\n\u2022 one\n\u2022 two\n#home");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"a0", "Open", "a1", "Copy"}));
    EXPECT_EQ(call.urgency, 2);
    ASSERT_TRUE(call.image_path);
    const std::string picture_path = path_of(*call.image_path);
    EXPECT_EQ(fs::path(picture_path).parent_path(), folder);
    EXPECT_EQ(*base::read_file(picture_path), png(2048));

    polls.push_events(Json::array({Json{{"event", "delete"}, {"target", "n-1"}}}));
    ASSERT_TRUE(server.wait_for_closed(1, std::chrono::seconds(15)));
    EXPECT_EQ(server.closed().at(0), call.id);
    loop.request_stop();
  }
  notify::init_notify(nullptr, nullptr, nullptr);
  fs::remove_all(folder);
}

}  // namespace
