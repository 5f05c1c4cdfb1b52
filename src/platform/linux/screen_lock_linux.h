#pragma once
// The screen lock through logind's session (Session.Lock, LockedHint), then
// the desktop's screen saver service (org.freedesktop.ScreenSaver, and
// org.gnome.ScreenSaver for the state). The source that answered last is asked
// first.

#include "platform/linux/first_answer.h"
#include "platform/screen_lock.h"

namespace platform {

class LinuxScreenLock : public ScreenLock {
 public:
  LinuxScreenLock();
  base::Status lock_screen() override;
  std::optional<bool> is_locked() override;

 private:
  FirstAnswer<bool> locked_;
};

}  // namespace platform
