// The real program on a virtual display and a private session bus (run under
// xvfb-run -a dbus-run-session), signed in against the fake service: it holds
// the long-poll open, and a message pushed by the service appears at the
// desktop's notification server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "config/config.h"
#include "dbus/fake_notification_server.h"
#include "fake_notifications.h"
#include "fake_service.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

// Runs the built program as a child with its own home and XDG folders, signed in through a saved
// settings file against the fake service, with a fake notification server on the session bus. The
// test waits for the program's first long-poll and checks its token and starting cursor. It then
// answers that poll with one message and checks what the notification server received. Last, it
// checks that the next poll carries the page's cursor.
TEST(NotifyProgram, APushedMessageIsShownByTheRunningProgram) {
  testing_notify::FakeNotificationServer server;
  // The fake server must own its bus name before the program starts, or the program has no
  // notification server to call.
  ASSERT_TRUE(server.ok());
  fake::FakeService service;
  // Records the program's poll requests to the fake service and lets the test answer a poll that
  // is held open.
  fake::FakeNotifications polls(service);

  char tmpl[] = "/tmp/vantrel-notify-program-XXXXXX";
  // mkdtemp fills in the six X's in place, so tmpl then holds the new folder's path.
  const fs::path home = mkdtemp(tmpl);
  const fs::path config_home = home / "config";
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-e2e";
  settings.refresh_token = "refresh-e2e";
  // The saved cursor the first poll must send as "since".
  settings.notify_cursor = "c+1";
  std::filesystem::create_directories(config_home / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, config_home / "vantrel" / "desktop.json"));
  fs::create_directories(home / "run");
  // The runtime folder is made readable by its owner only, as XDG_RUNTIME_DIR is expected to be.
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);

  {
    // Every XDG folder points inside the temporary home, so the program reads the settings file
    // written above and leaves nothing in the real user's folders.
    testing_child::ChildProcess program(
        VANTREL_PROGRAM, {},
        {{"HOME", home.string()},
         {"XDG_CONFIG_HOME", config_home.string()},
         {"XDG_DATA_HOME", (home / "data").string()},
         {"XDG_CACHE_HOME", (home / "cache").string()},
         {"XDG_STATE_HOME", (home / "state").string()},
         {"XDG_RUNTIME_DIR", (home / "run").string()},
         {"NO_AT_BRIDGE", "1"}});
    ASSERT_TRUE(program.started());

    // The generous limit covers the program's start on the virtual display; the first poll is also
    // the sign that it loaded the settings.
    ASSERT_TRUE(polls.wait_for_polls(1, 120s));
    auto poll = polls.polls().at(0);
    EXPECT_EQ(poll.header("Authorization"), "Bearer access-e2e");
    EXPECT_EQ(poll.param("since"), "c+1");

    // The page's cursor "c2" is handed over with the events, and the next poll must send it.
    polls.push_events(Json::array({Json{{"event", "message"},
                                        {"id", 7},
                                        {"title", "From the service"},
                                        {"message", "*Pushed* while the poll was held"},
                                        {"markdown", true},
                                        {"tags", {"e2e"}}}}),
                      "c2");
    ASSERT_TRUE(server.wait_for_calls(1, 30s));
    auto call = server.calls().at(0);
    EXPECT_EQ(call.summary, "From the service");
    // With markdown true the asterisks are gone from the shown body, and the tags follow on their
    // own line, each with a leading "#".
    EXPECT_EQ(call.body, "Pushed while the poll was held\n#e2e");
    // The call came over another bus connection than the server's own, so it was the program that
    // sent it.
    EXPECT_NE(call.sender, server.unique_name());

    // The next poll continues from the page's cursor.
    ASSERT_TRUE(polls.wait_for_polls(2, 30s));
    EXPECT_EQ(polls.polls().at(1).param("since"), "c2");
    // The program is ended and waited for inside the block, so it no longer writes in the home
    // when remove_all runs.
    program.terminate();
    program.wait();
  }
  fs::remove_all(home);
}

}  // namespace
