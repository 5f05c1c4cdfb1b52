#pragma once
// The screen lock through logind's session (Session.Lock, LockedHint), then
// the desktop's screen saver service (org.freedesktop.ScreenSaver, and
// org.gnome.ScreenSaver for the state).

#include "platform/screen_lock.h"

namespace platform {

class LinuxScreenLock : public ScreenLock {
 public:
  base::Status lock_screen() override;
  std::optional<bool> is_locked() override;
};

}  // namespace platform
