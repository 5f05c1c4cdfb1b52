// vantrel-harness with VANTREL_HARNESS_DESKTOP=1 hands this desktop's real
// parts to the actions and the trigger watcher: a command the service pushes
// runs, and a watched program started outside fires its trigger. Without the
// switch the desktop actions still answer that this desktop can't.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "config/config.h"
#include "fake_automations.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "harness_process.h"
#include "unique_name.h"

extern char** environ;

namespace {

using base::Json;
using testing_harness::Harness;
using testing_harness::TempDir;

bool eventually(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A signed-in settings file that lets every command run.
void write_settings(const TempDir& xdg, const fake::FakeService& service) {
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-1";
  settings.refresh_token = "refresh-1";
  settings.run_commands = config::CommandMode::on;
  std::filesystem::create_directories(xdg.path() / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, xdg.path() / "vantrel" / "desktop.json").ok());
}

// Pushes one run_command action on the long-poll and gives the result the service got.
Json run_pushed_command(fake::FakeService& service, fake::FakeAutomations& automations,
                        fake::FakeNotifications& polls, const std::string& command) {
  const Json action = {{"event", "action"},
                       {"id", 41},
                       {"automation", "Outside"},
                       {"action", {{"type", "run_command"}, {"params", {{"command", command}}}}}};
  automations.add_open_action(action);
  EXPECT_TRUE(polls.wait_held(1));
  polls.push_events(Json::array({action}), "c1");
  if (!service.wait_for_requests(fake::RESULT_PATH, 1)) return nullptr;
  return service.requests_to(fake::RESULT_PATH)[0].json();
}

TEST(HarnessDesktop, TheSwitchGivesActionsAndTriggersThisDesktop) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  fake::FakeNotifications polls(service);
  // The watcher looks at every process on the machine: the probe's name is
  // one that no other (another run of this test included) has.
  const std::string probe_name = testing_names::unique_program_name("vantrelprobe");
  automations.set_subscriptions(
      Json::array({{{"type", "app_started"}, {"params", {{"apps", {probe_name}}}}}}));
  TempDir xdg;
  write_settings(xdg, service);
  const auto probe = xdg.path() / probe_name;
  std::filesystem::copy_file("/bin/sleep", probe);

  Harness h(xdg.path(), {{"VANTREL_HARNESS_DESKTOP", "1"}});
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(eventually([&] {
    return h.call("automations_state", Json::object())["value"]["status"] == "ready";
  }));

  Json result = run_pushed_command(service, automations, polls, "echo from outside");
  EXPECT_EQ(result["message"], "Finished (exit code 0)") << result.dump();
  EXPECT_EQ(result["outputs"]["output"], "from outside") << result.dump();

  std::string path = probe.string();
  std::vector<char*> argv = {path.data(), const_cast<char*>("60"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  bool fired = eventually([&] {
    for (const auto& r : service.requests_to(fake::EVENT_PATH)) {
      Json body = r.json();
      if (body["type"] == "app_started" && body["data"]["process"] == probe_name) return true;
    }
    return false;
  });
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(fired);
}

TEST(HarnessDesktop, WithoutTheSwitchDesktopActionsHaveNoParts) {
  fake::FakeService service;
  fake::FakeAutomations automations(service);
  fake::FakeNotifications polls(service);
  TempDir xdg;
  write_settings(xdg, service);
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  Json result = run_pushed_command(service, automations, polls, "echo from outside");
  EXPECT_EQ(result["message"], "Couldn't run it: this desktop can't run commands") << result.dump();
  EXPECT_EQ(result["ok"], false);
}

}  // namespace
