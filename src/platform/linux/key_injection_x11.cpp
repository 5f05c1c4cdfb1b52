#include "platform/linux/key_injection_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/windows_x11.h"

namespace platform {

bool can_inject_keys() {
  if (is_wayland_session()) return false;
  Display* d = XOpenDisplay(nullptr);
  for (int i = 1; !d && i < X_CONNECT_TRIES; ++i) {
    pause_before_reconnect();
    d = XOpenDisplay(nullptr);
  }
  if (!d) return false;
  int event_base, error_base, major, minor;
  bool has_xtest = XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
  XCloseDisplay(d);
  return has_xtest;
}

}  // namespace platform
