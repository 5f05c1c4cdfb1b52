#pragma once
// Sending against the fake service: one shared AppState per test program (the
// one init_send would keep, so tray items and tray refreshes reach it), reset
// for each test; fake notifications, clipboard and file picker.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fake_transfers.h"
#include "eventually.h"
#include "integration/service_fixture.h"
#include "notify/notify.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_file_picker.h"
#include "platform/fake/fake_notifications.h"
#include "send/send_app.h"

namespace send_test {

struct Shared {
  std::shared_ptr<platform::FakeNotifications> notifications =
      std::make_shared<platform::FakeNotifications>();
  std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<platform::FakeFilePicker> picker = std::make_shared<platform::FakeFilePicker>();
  std::atomic<int> tray_refreshes{0};
  state::AppHandle app;
  state::StatePtr state = std::make_shared<state::AppState>(config::default_config());

  Shared() {
    app.version = "0.0.0";
    app.platform = std::make_shared<platform::Platform>();
    app.platform->clipboard = clipboard;
    app.platform->notifications = notifications;
    app.platform->file_picker = picker;
    app.post_to_main = [](std::function<void()> f) { f(); };
    app.refresh_tray_menu = [this] { tray_refreshes.fetch_add(1); };
    notify::init_notify(notifications, clipboard, nullptr);
    sending::set_send_app(app, state);
  }
};

inline Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

using testing_wait::eventually;

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.listening());
    state->config.set(service_test::signed_in(service));
    state->devices.set({});
    state->devices_error.set(std::nullopt);
    state->jobs.set({});
    shared().clipboard->set(std::nullopt);
    shared().picker->answer_with(std::nullopt);
  }

  // The toasts shown since the program started, as (title, body) pairs.
  std::vector<std::pair<std::string, std::string>> toasts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : shared().notifications->shown())
      out.emplace_back(s.notice.title, s.notice.body);
    return out;
  }

  service_test::SettingsDir settings_;
  fake::FakeService service;
  fake::FakeTransfers transfers{service};
  state::StatePtr state = shared().state;
};

}  // namespace send_test
