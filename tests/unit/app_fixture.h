/*
 * Gives each command test a fresh app::Context (an application handle at version "1.2.3" with a
 * fake autostart, an AppState holding the default settings, and an Updates) and a temporary
 * settings folder, then drives commands through app::invoke_handler. invoke builds a Call whose
 * respond callback counts every run and fulfils a promise only on the first. It then waits for
 * that promise, so a test sees the answer text, the thread that answered and how many times
 * respond ran. SetUp must run before any invoke, and TearDown deletes the folder with everything
 * the commands saved there.
 */
#pragma once
// A running program's state for command tests: AppState, Updates, an
// application handle with fake platform parts, and a private settings folder
// (XDG_CONFIG_HOME points at a fresh temporary folder for each test).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/commands.h"
#include "base/json.h"
#include "config/config.h"
#include "platform/fake/fake_autostart.h"

namespace app_test {

// The outcome of one command; when handled is false, answer and thread keep their defaults because
// nothing was waited for.
struct Reply {
  bool handled = false;
  app::Answer answer;
  std::thread::id thread;  // where the answer was given
  int answers = 0;         // how many times respond ran (main commands)
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X's in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vantrel-app-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    autostart_ = std::make_shared<platform::FakeAutostart>();
    auto platform = std::make_shared<platform::Platform>();
    platform->autostart = autostart_;
    // The handle's dispatcher runs each posted function at once on the calling thread, so work
    // posted to it finishes before invoke_handler returns.
    ctx_.app = state::AppHandle{"1.2.3", platform, [](std::function<void()> f) { f(); }};
    ctx_.state = std::make_shared<state::AppState>(config::default_config());
    ctx_.updates = std::make_shared<updater::Updates>();
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Points the settings folder below a regular file, so every save fails.
  void break_settings_folder() {
    // An empty regular file that the new config home is placed under, so creating the settings
    // folder fails; the settings tests expect the text for ENOTDIR.
    std::filesystem::path blocker = dir_ / "blocker";
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);
  }

  // The settings as the file holds them now.
  config::Config saved_config() { return config::load_config(dir_ / "vantrel" / "desktop.json"); }
  bool settings_file_exists() { return std::filesystem::exists(dir_ / "vantrel" / "desktop.json"); }

  Reply invoke(const std::string& cmd, const base::Json& payload = base::Json::object(),
               bool bytes = false) {
    // Shared so that a respond running on another thread, perhaps after a timeout has already
    // returned, still has a live promise and counter.
    auto promise = std::make_shared<std::promise<std::pair<app::Answer, std::thread::id>>>();
    auto future = promise->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    app::Call call;
    call.cmd = cmd;
    call.payload = payload;
    call.bytes_payload = bytes;
    call.window_label = "main";
    call.respond = [promise, count](app::Answer a) {
      // Only the first call sets the value, because a second set_value on the same promise would
      // throw; later calls only raise the count that Reply::answers reports.
      if (count->fetch_add(1) == 0) promise->set_value({std::move(a), std::this_thread::get_id()});
    };
    Reply reply;
    reply.handled = app::invoke_handler(ctx_, std::move(call));
    // An unhandled command is never answered, so its count is read at once instead of waiting.
    if (!reply.handled) {
      reply.answers = count->load();
      return reply;
    }
    // After 60 seconds without an answer the test records a failure and gets a Reply with a
    // default answer.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " was never answered";
      return reply;
    }
    auto [answer, thread] = future.get();
    reply.answer = std::move(answer);
    reply.thread = thread;
    reply.answers = count->load();
    return reply;
  }

  Reply invoke_text(const std::string& cmd, const char* payload_json) {
    return invoke(cmd, base::Json::parse(payload_json));
  }

  std::filesystem::path dir_;
  std::shared_ptr<platform::FakeAutostart> autostart_;
  app::Context ctx_;
};

// For example, wrapped("to", "send_text", "x") gives "invalid args `to` for command `send_text`:
// x".
inline std::string wrapped(const std::string& key, const std::string& cmd, const std::string& what) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + what;
}

// For example, missing("to", "send_text") wraps "command send_text missing required key to" for
// key `to`.
inline std::string missing(const std::string& key, const std::string& cmd) {
  return wrapped(key, cmd, "command " + cmd + " missing required key " + key);
}

}  // namespace app_test
