/*
 * Builds a test fixture whose SetUp resets one process-wide application state to default settings
 * and then installs fresh fakes. The notification, clipboard and opener fakes go to the notify
 * layer. The opener and ten more desktop fakes go through a DesktopParts bundle to the actions
 * layer. The run helper wraps a type and its params in an ActionRequest and calls the handler
 * registered for that type, passing a copy of the current settings. The state is made once and
 * reused by every test, so SetUp must overwrite its config each time, while the fakes are new for
 * each test object.
 */
#pragma once
// The action handlers over fake desktop parts: notifications, clipboard and
// opener of the toasts, the actions' own facilities, and the question
// machinery of the engine with no windows.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "actions/desktop_parts.h"
#include "actions/handlers.h"
#include "automations/app_cell.h"
#include "config/config.h"
#include "notify/notify.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_opener.h"
#include "state/app_state.h"

namespace actions_test {

// The one state the question cell holds for the whole test program.
inline state::StatePtr shared_state() {
  // Built once, on the first call. XDG_CONFIG_HOME is pointed at a per-process temp folder before
  // the state exists, so config paths resolved from then on land there. The AppHandle runs posted
  // work inline and ignores window opens and closes, which lets the automations app be installed
  // with no windows.
  static state::StatePtr state = [] {
    auto dir = std::filesystem::temp_directory_path() / ("actions-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    auto s = std::make_shared<state::AppState>(config::default_config());
    state::AppHandle app;
    app.post_to_main = [](std::function<void()> f) { f(); };
    app.open_ask_window = [](std::int64_t, std::string) {};
    app.close_window = [](std::string) {};
    automations::install_automations_app(app, s);
    return s;
  }();
  return state;
}

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets the same state, so only its settings are put back to defaults here; anything
    // outside config keeps what an earlier test left.
    state = shared_state();
    *state->config.lock() = config::default_config();
    // Both layers are handed the fakes before the test body runs, so handlers reach these objects
    // and no real desktop service.
    notify::init_notify(notices, clipboard, opener);
    parts.opener = opener;
    parts.apps = apps;
    parts.media = media;
    parts.volume = volume;
    parts.lock = lock;
    parts.speech = speech;
    parts.power = power;
    parts.processes = processes;
    parts.windows = windows;
    parts.idle = idle;
    parts.runner = runner;
    actions::init_desktop(parts);
  }

  // Defaults to id 7, expires_at 0 and automation name Morning. The settings argument is a copy
  // taken before the call, so changes a handler makes to state->config do not show up in it. at()
  // throws std::out_of_range for a type with no handler.
  actions::ActionOutcome run(const std::string& type, base::Json params, std::int64_t id = 7,
                             std::int64_t expires_at = 0) {
    automations::ActionRequest action;
    action.id = id;
    action.automation = "Morning";
    action.type = type;
    action.params = std::move(params);
    action.expires_at = expires_at;
    config::Config settings = state->config.copy();
    return actions::action_handlers().at(type)(state, action, action.params, settings);
  }

  // Set from shared_state() in SetUp, so every test object points at the same state.
  state::StatePtr state;
  // gtest builds a new fixture object for each test, so these fakes and what they record start
  // empty every time.
  std::shared_ptr<platform::FakeNotifications> notices = std::make_shared<platform::FakeNotifications>();
  std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<platform::FakeOpener> opener = std::make_shared<platform::FakeOpener>();
  std::shared_ptr<platform::FakeDesktopApps> apps = std::make_shared<platform::FakeDesktopApps>();
  std::shared_ptr<platform::FakeMediaControl> media = std::make_shared<platform::FakeMediaControl>();
  std::shared_ptr<platform::FakeVolume> volume = std::make_shared<platform::FakeVolume>();
  std::shared_ptr<platform::FakeScreenLock> lock = std::make_shared<platform::FakeScreenLock>();
  std::shared_ptr<platform::FakeSpeech> speech = std::make_shared<platform::FakeSpeech>();
  std::shared_ptr<platform::FakePower> power = std::make_shared<platform::FakePower>();
  std::shared_ptr<platform::FakeProcesses> processes = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<platform::FakeDesktopWindows> windows = std::make_shared<platform::FakeDesktopWindows>();
  std::shared_ptr<platform::FakeIdleTime> idle = std::make_shared<platform::FakeIdleTime>();
  std::shared_ptr<platform::FakeCommandRunner> runner = std::make_shared<platform::FakeCommandRunner>();
  actions::DesktopParts parts;
};

}  // namespace actions_test
