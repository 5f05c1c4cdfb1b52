#pragma once
// The send part of a running program over fake desktop parts: APP is filled
// once per test program with one AppState and fake notifications, clipboard,
// opener, folders, folder chooser and sound; each test starts from empty lists
// and fresh folders. Toast commands are recorded instead of run unless a test
// asks for them to run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "notify/notify.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_folder_picker.h"
#include "platform/fake/fake_folders.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_sound.h"
#include "send/download_queue.h"
#include "send/send.h"
#include "send/toast_commands.h"
#include "store/program_store.h"

namespace send_test {

struct Parts {
  std::shared_ptr<platform::Platform> platform = std::make_shared<platform::Platform>();
  std::shared_ptr<platform::FakeNotifications> notices = std::make_shared<platform::FakeNotifications>();
  std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<platform::FakeOpener> opener = std::make_shared<platform::FakeOpener>();
  std::shared_ptr<platform::FakeFolders> folders = std::make_shared<platform::FakeFolders>();
  std::shared_ptr<platform::FakeFolderPicker> picker = std::make_shared<platform::FakeFolderPicker>();
  std::shared_ptr<platform::FakeSoundPlayer> sound = std::make_shared<platform::FakeSoundPlayer>();
  state::StatePtr state = std::make_shared<state::AppState>(config::default_config());
  std::mutex mutex;
  int window_reveals = 0;
  int tray_refreshes = 0;
};

// The one set of parts that APP holds for the whole test program.
inline Parts& parts() {
  static Parts* p = [] {
    auto* made = new Parts;
    made->platform->notifications = made->notices;
    made->platform->clipboard = made->clipboard;
    made->platform->opener = made->opener;
    made->platform->folders = made->folders;
    made->platform->folder_picker = made->picker;
    made->platform->sound = made->sound;
    state::AppHandle app;
    app.version = "1.2.3";
    app.platform = made->platform;
    app.post_to_main = [](std::function<void()> f) { f(); };
    app.show_main_window = [made] {
      std::lock_guard<std::mutex> l(made->mutex);
      ++made->window_reveals;
    };
    app.refresh_tray_menu = [made] {
      std::lock_guard<std::mutex> l(made->mutex);
      ++made->tray_refreshes;
    };
    sending::init_send(app, made->state);
    return made;
  }();
  return *p;
}

class SendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-send-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    Parts& p = parts();
    state_ = p.state;
    state_->config.set(config::default_config());
    state_->received.lock()->clear();
    state_->jobs.lock()->clear();
    store::point_owed_store_at(dir_ / "state");
    sending::reset_download_queue();
    // Downloads wait for the service's first answer; these tests begin after it.
    state_->service_reach.answered();
    p.folders->set_downloads(dir_ / "Downloads");
    p.folders->set_home(dir_);
    p.folders->set_private_dir(dir_ / "private");
    notify::init_notify(p.notices, p.clipboard, p.opener);
    record_toast_commands();
    notices_before_ = p.notices->shown().size();
  }

  void TearDown() override {
    sending::set_toast_command_hook({});
    store::point_owed_store_at(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Parts& p() { return parts(); }

  // Toast commands are recorded from now on instead of run.
  void record_toast_commands() {
    sending::set_toast_command_hook([this](notify::ToastCommand c) {
      std::lock_guard<std::mutex> l(mutex_);
      commands_.push_back(std::move(c));
    });
  }

  // The notices shown since the test began.
  std::vector<platform::FakeNotifications::Shown> notices() {
    auto all = p().notices->shown();
    return {all.begin() + static_cast<long>(std::min(notices_before_, all.size())), all.end()};
  }

  std::optional<platform::Notice> last_notice() {
    auto n = notices();
    if (n.empty()) return std::nullopt;
    return n.back().notice;
  }

  // Clicks the last notice's button `key` ("a0", "a1" or "default") and gives
  // back the command it ran.
  std::optional<notify::ToastCommand> click_last(const std::string& key) {
    auto n = notices();
    if (n.empty()) return std::nullopt;
    std::size_t before = commands().size();
    p().notices->click(n.back().as, key);
    auto after = commands();
    if (after.size() == before) return std::nullopt;
    return after.back();
  }

  std::vector<notify::ToastCommand> commands() {
    std::lock_guard<std::mutex> l(mutex_);
    return commands_;
  }

  std::vector<sending::ReceivedItem> received() {
    auto r = state_->received.lock();
    return {r->begin(), r->end()};
  }

  std::filesystem::path dir_;
  state::StatePtr state_;

 private:
  std::mutex mutex_;
  std::vector<notify::ToastCommand> commands_;
  std::size_t notices_before_ = 0;
};

}  // namespace send_test
