#pragma once
// Windows of an X11 desktop through the window manager's EWMH properties:
// _NET_CLIENT_LIST (the windows the user can switch to), _NET_ACTIVE_WINDOW
// and _NET_WM_PID. Each call opens its own connection; errors of windows that
// went away meanwhile come back as values (XCB), never through a process-wide
// handler. A Wayland session lists nothing.

#include "platform/desktop_windows.h"

namespace platform {

class X11Windows : public DesktopWindows {
 public:
  bool can_list_windows() override;
  std::vector<std::int64_t> window_process_ids() override;
  std::optional<std::int64_t> active_window_process_id() override;
};

// Whether this session is a Wayland one (XDG_SESSION_TYPE or WAYLAND_DISPLAY).
bool is_wayland_session();

// A busy X server refuses some connections (EAGAIN) and takes the next one:
// the openers try three times, 50 ms apart.
inline constexpr int X_CONNECT_TRIES = 3;
void pause_before_reconnect();

}  // namespace platform
