#pragma once
// The user's idle time: the X11 screen-saver extension, else the desktop's
// idle monitor on the session bus (GNOME's Mutter IdleMonitor, then
// org.freedesktop.ScreenSaver.GetSessionIdleTime), else logind's
// IdleHint/IdleSinceHint of this session.

#include "platform/idle.h"

namespace platform {

class LinuxIdleTime : public IdleTime {
 public:
  bool can_read_idle() override;
  std::optional<std::uint64_t> idle_seconds() override;
};

}  // namespace platform
