// Toasts on a session bus that starts the notification service on demand,
// from the test's own service folder (run under dbus-run-session with
// activation-session.conf): a service that cannot start, one that starts
// slowly, and one whose first start fails. Each scenario runs on a bus of its
// own (--gtest_filter).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbus/fake_notification_server.h"
#include "notify/notify.h"
#include "platform/linux/notifications_dbus.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

notify::Toast toast(std::string tag, std::string title) {
  notify::Toast t;
  t.tag = std::move(tag);
  t.title = std::move(title);
  return t;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the file once it holds `count` of them, or what it holds at the deadline.
std::vector<std::string> wait_for_lines(const std::string& path, std::size_t count) {
  const auto deadline = Clock::now() + 60s;
  auto lines = lines_of(path);
  while (lines.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    lines = lines_of(path);
  }
  return lines;
}

class NotificationActivation : public ::testing::Test {
 protected:
  void TearDown() override { notify::init_notify(nullptr, nullptr, nullptr); }

  void connect(platform::DbusNotificationsOptions options) {
    notices_ = std::make_shared<platform::DbusNotifications>(std::move(options));
    notify::init_notify(notices_, nullptr, nullptr);
  }

  std::shared_ptr<platform::DbusNotifications> notices_;
};

// A service that exits at once: the toast waits for a server, the bus is not
// asked to start the service again until the wait is over, and the server
// that comes up next shows every kept toast.
TEST_F(NotificationActivation, AServiceThatCannotStartLeavesTheToastsForTheNextServer) {
  const std::string starts = ACTIVATION_STARTS_LOG;
  std::ofstream(starts, std::ios::trunc).close();
  std::atomic<Clock::time_point> now{Clock::now()};
  platform::DbusNotificationsOptions options;
  options.start_backoff = 10min;
  options.now = [&] { return now.load(); };
  connect(options);

  testing::internal::CaptureStderr();
  notify::show_toast(toast("first", "First"));
  EXPECT_EQ(lines_of(starts).size(), 1u) << "the bus did not try to start the service";
  notify::show_toast(toast("second", "Second"));
  notify::show_toast(toast("third", "Third"));
  EXPECT_EQ(lines_of(starts).size(), 1u) << "the service was started again at once";
  now = now.load() + 10min;
  notify::show_toast(toast("fourth", "Fourth"));
  EXPECT_EQ(lines_of(starts).size(), 2u) << "the service was not tried again after the wait";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("couldn't show one"), std::string::npos) << err;
  EXPECT_NE(err.find("exited with status 1"), std::string::npos) << err;

  testing_notify::FakeNotificationServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.wait_for_calls(4, 30s)) << "the kept toasts did not reach the new server";
  std::vector<std::string> titles;
  for (const auto& c : server.calls()) titles.push_back(c.summary);
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second", "Third", "Fourth"}));
}

// A service slower to start than the call's time-out: the toasts sent while
// it starts are shown once it is up.
TEST_F(NotificationActivation, ToastsSentWhileTheServiceStartsSlowlyReachIt) {
  const std::string shown = ACTIVATION_SHOWN_LOG;
  std::ofstream(shown, std::ios::trunc).close();
  connect({});

  testing::internal::CaptureStderr();
  notify::show_toast(toast("question", "A question"));
  notify::show_toast(toast("other", "Another toast"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("couldn't show one"), std::string::npos) << err;

  EXPECT_EQ(wait_for_lines(shown, 2),
            (std::vector<std::string>{"A question", "Another toast"}));
}

// The first start fails and no other toast follows: once the wait is over,
// the kept toast has the bus start the service again by itself, and is shown
// once. A toast sent after it is shown comes next, not a second copy.
TEST_F(NotificationActivation, AToastKeptWhenTheFirstStartFailsIsShownAfterTheWait) {
  const std::string starts = ACTIVATION_ONCE_STARTS_LOG;
  const std::string shown = ACTIVATION_ONCE_SHOWN_LOG;
  std::ofstream(starts, std::ios::trunc).close();
  std::ofstream(shown, std::ios::trunc).close();
  platform::DbusNotificationsOptions options;
  options.start_backoff = 200ms;
  connect(options);

  testing::internal::CaptureStderr();
  notify::show_toast(toast("kept", "Kept"));
  EXPECT_EQ(lines_of(starts).size(), 1u) << "the bus did not try to start the service";
  ASSERT_EQ(wait_for_lines(shown, 1), std::vector<std::string>{"Kept"});
  ASSERT_TRUE(notify::try_show_toast(toast("later", "Later")));
  EXPECT_EQ(wait_for_lines(shown, 2), (std::vector<std::string>{"Kept", "Later"}));
  EXPECT_EQ(lines_of(starts).size(), 2u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("couldn't show one"), std::string::npos) << err;
}

}  // namespace
