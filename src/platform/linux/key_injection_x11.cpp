#include "platform/linux/key_injection_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/windows_x11.h"

namespace platform {

void CloseDisplay::operator()(Display* d) const { XCloseDisplay(d); }

base::Result<XTestDisplay> open_xtest_display() {
  // XWayland would take the key and tell nobody but its own X programs.
  if (is_wayland_session()) return base::error("a Wayland desktop takes no pressed keys");
  XTestDisplay d(XOpenDisplay(nullptr));
  for (int i = 1; !d && i < X_CONNECT_TRIES; ++i) {
    pause_before_reconnect();
    d.reset(XOpenDisplay(nullptr));
  }
  if (!d) return base::error("no X display");
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d.get(), &event_base, &error_base, &major, &minor))
    return base::error("the display has no XTest");
  return d;
}

bool can_inject_keys() { return open_xtest_display().ok(); }

}  // namespace platform
