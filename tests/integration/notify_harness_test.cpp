// The harness runs the notification long-poll: signed in against the fake
// service its poll is held, `status` reports "receiving", and signing out
// through the command surface ends the poll at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "config/config.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "harness_process.h"

namespace {

using namespace std::chrono_literals;

TEST(NotifyHarness, SignedInThePollIsHeldAndSigningOutStopsIt) {
  fake::FakeService service;
  fake::FakeNotifications polls(service);
  testing_harness::TempDir xdg;
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-h";
  settings.refresh_token = "refresh-h";
  std::filesystem::create_directories(xdg.path() / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, xdg.path() / "vantrel" / "desktop.json"));

  testing_harness::Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(polls.wait_held(1));
  auto status = h.call("status", base::Json::object());
  EXPECT_EQ(status["value"]["notifications"], "receiving") << status.dump();

  auto out = h.call("sign_out", base::Json::object());
  ASSERT_EQ(out["ok"], true) << out.dump();
  // The held poll is given up and the loop idles: the status turns "off".
  std::string now;
  for (int i = 0; i < 1200 && now != "off"; ++i) {
    now = h.call("status", base::Json::object())["value"]["notifications"].get<std::string>();
    if (now != "off") std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(now, "off");
  // Nobody takes a page now: the fake sees the abandoned poll's client gone.
  polls.push_events(base::Json::array(), "after-sign-out");
  EXPECT_FALSE(polls.wait_taken(500ms));
  EXPECT_EQ(polls.polls().size(), 1u);
}

}  // namespace
