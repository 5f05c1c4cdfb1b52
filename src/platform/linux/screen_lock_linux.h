#pragma once
// The screen lock through logind's session (Session.Lock, LockedHint), then
// the desktop's screen saver service (org.freedesktop.ScreenSaver, and
// org.gnome.ScreenSaver for the state). A way counts as locking only when the
// desktop then says the screen is locked. For the state, the source that
// answered last is asked first.

#include <chrono>

#include "platform/linux/first_answer.h"
#include "platform/screen_lock.h"

namespace platform {

class LinuxScreenLock : public ScreenLock {
 public:
  // How long each way's request is given to lock the screen.
  explicit LinuxScreenLock(std::chrono::milliseconds confirm_wait = std::chrono::seconds(3));
  base::Status lock_screen() override;
  std::optional<bool> is_locked() override;

 private:
  bool locked_within(std::chrono::milliseconds wait);

  std::chrono::milliseconds confirm_wait_;
  FirstAnswer<bool> locked_;
};

}  // namespace platform
