#pragma once
// The automations engine against the fake service: one AppState for the whole
// test program (the engine's cell is filled once per process, as in the
// program), reset for every test, signed in to a fresh fake service, with a
// fake clock, fake notifications and a recorder of question windows.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automations/app_cell.h"
#include "automations/automations.h"
#include "automations/connection_loop.h"
#include "automations/triggers.h"
#include "automations_clock.h"
#include "fake_automations.h"
#include "notify/notify.h"
#include "platform/fake/fake_notifications.h"
#include "eventually.h"
#include "service_fixture.h"
#include "store/program_store.h"

namespace automations_test {

// What the engine asked of the question windows.
struct WindowLog {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> opened;  // id, title
  std::vector<std::string> closed;
};

inline WindowLog& windows() {
  static WindowLog log;
  return log;
}

inline const state::StatePtr& engine_state() {
  static const state::StatePtr state = [] {
    auto s = std::make_shared<state::AppState>(config::default_config());
    state::AppHandle app;
    app.version = "1.2.3";
    app.post_to_main = [](std::function<void()> f) { f(); };
    app.open_ask_window = [](std::int64_t id, std::string title) {
      std::lock_guard<std::mutex> l(windows().mutex);
      windows().opened.emplace_back(id, std::move(title));
    };
    app.close_window = [](std::string label) {
      std::lock_guard<std::mutex> l(windows().mutex);
      windows().closed.push_back(std::move(label));
    };
    automations::install_automations_app(app, s);
    return s;
  }();
  return state;
}

using testing_wait::eventually;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.listening());
    // Owed reports are kept in this test's folder.
    store::point_owed_store_at(dir_.path() / "state");
    state_ = engine_state();
    state_->config.set(service_test::signed_in(service_));
    {
      auto runtime = state_->automations_runtime.lock();
      *runtime = automations::Runtime{};
      runtime->watcher_ready = true;
    }
    state_->automations_wake.wait_for(std::chrono::seconds(0));
    state_->events_wake.wait_for(std::chrono::seconds(0));
    notifications_ = std::make_shared<platform::FakeNotifications>();
    notify::init_notify(notifications_, nullptr, nullptr);
    std::lock_guard<std::mutex> l(windows().mutex);
    windows().opened.clear();
    windows().closed.clear();
  }

  void TearDown() override {
    clock_.clock->released = true;
    loops_.clear();  // asks each loop to stop and joins it
    // Runs still reporting would touch the next test's state.
    EXPECT_TRUE(eventually([&] { return runtime()->running_action_ids.empty(); }))
        << "an action run did not end";
  }

  base::Guarded<automations::Runtime>::Locked runtime() { return state_->automations_runtime.lock(); }

  // Stops the running loops (their held waits end) and lets later ones hold again.
  void stop_loops() {
    clock_.clock->released = true;
    loops_.clear();
    clock_.clock->released = false;
  }

  void start_connection_loop() {
    automations::LoopParts parts;
    parts.version = "1.2.3";
    loops_.emplace_back([state = state_, parts](std::stop_token stop) {
      automations::capabilities_loop(state, parts, stop);
    });
  }
  void start_event_sender() {
    loops_.emplace_back([state = state_](std::stop_token stop) {
      automations::event_sender(state, stop);
    });
  }
  void subscribe(std::vector<std::string> kinds) {
    auto r = runtime();
    r->subscriptions.clear();
    for (auto& k : kinds) r->subscriptions.push_back({k, base::Json::object()});
  }
  std::vector<base::Json> bodies(const char* path) const {
    std::vector<base::Json> out;
    for (const auto& r : service_.requests_to(path)) out.push_back(r.json());
    return out;
  }

  service_test::SettingsDir dir_;
  UseFakeClock clock_;
  fake::FakeService service_;
  fake::FakeAutomations automations_{service_};
  state::StatePtr state_;
  std::shared_ptr<platform::FakeNotifications> notifications_;
  std::vector<std::jthread> loops_;
};

}  // namespace automations_test
