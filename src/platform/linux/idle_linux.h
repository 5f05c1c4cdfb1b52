#pragma once
// The user's idle time: the X11 screen-saver extension, else the desktop's
// idle monitor on the session bus (GNOME's Mutter IdleMonitor, then
// org.freedesktop.ScreenSaver.GetSessionIdleTime), else logind's
// IdleHint/IdleSinceHint of this session. The X connection is kept, and the
// source that answered last is asked first.

#include <memory>

#include "platform/idle.h"
#include "platform/linux/first_answer.h"
#include "platform/linux/windows_x11.h"

namespace platform {

class LinuxIdleTime : public IdleTime {
 public:
  LinuxIdleTime();
  bool can_read_idle() override;
  std::optional<std::uint64_t> idle_seconds() override;

  X11Connection& connection() { return *x_; }

 private:
  std::shared_ptr<X11Connection> x_;
  FirstAnswer<std::uint64_t> idle_ms_;
};

}  // namespace platform
