/*
 * Shared setup for the notify tests. SetUp points the notify module at a fake notice service, a
 * fake clipboard and a fake link opener, and sends every toast command into a list guarded by a
 * lock. TearDown clears both again, so one test's fakes and hook never reach the next test. show()
 * passes a toast through show_toast and returns the notice the fake recorded last, which tests
 * then hand to click(). copy_command and toast build the small values the tests create and compare
 * against.
 */
#pragma once
// Toasts over fake desktop parts: every notice, clipboard write, opened link
// and toast command is recorded.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "notify/notify.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_opener.h"
#include "send/toast_commands.h"

namespace testing_notify {

// Tests tell which click ran by comparing whole commands, so a distinct text per command is enough
// to identify it.
inline notify::ToastCommand copy_command(std::string text) {
  notify::ToastCommand c;
  c.kind = notify::ToastCommand::Kind::CopyText;
  c.text = std::move(text);
  return c;
}

// Only the tag and the title are set; the tag is what tells one test toast from another.
inline notify::Toast toast(std::string tag, std::string title = "Title") {
  notify::Toast t;
  t.tag = std::move(tag);
  t.title = std::move(title);
  return t;
}

class NotifyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    notify::init_notify(notices_, clipboard_, opener_);
    // The hook can run on the dispatcher's thread in the dispatcher tests, so appends and the copy
    // made in commands() take the same lock.
    sending::set_toast_command_hook([this](notify::ToastCommand c) {
      std::lock_guard<std::mutex> l(mutex_);
      commands_.push_back(std::move(c));
    });
  }

  void TearDown() override {
    // The hook is cleared before the fakes are dropped, so a later command cannot land in this
    // fixture's members after they are gone.
    sending::set_toast_command_hook({});
    notify::init_notify(nullptr, nullptr, nullptr);
  }

  // Shows the toast; the notice it became.
  platform::ShownNotice show(notify::Toast t) {
    notify::show_toast(std::move(t));
    auto shown = notices_->shown();
    // If the fake recorded nothing, a default ShownNotice is returned instead of calling back() on
    // an empty list.
    return shown.empty() ? platform::ShownNotice{} : shown.back().as;
  }

  std::vector<notify::ToastCommand> commands() {
    std::lock_guard<std::mutex> l(mutex_);
    return commands_;
  }

  // Each fixture instance makes its own fakes, so each test starts with no recorded notices,
  // clipboard text or opened links.
  std::shared_ptr<platform::FakeNotifications> notices_ =
      std::make_shared<platform::FakeNotifications>();
  std::shared_ptr<platform::FakeClipboard> clipboard_ = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<platform::FakeOpener> opener_ = std::make_shared<platform::FakeOpener>();

 private:
  std::mutex mutex_;
  std::vector<notify::ToastCommand> commands_;
};

}  // namespace testing_notify
