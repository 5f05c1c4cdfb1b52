#pragma once
// Whether keys pressed by this program reach the desktop: only on an X11
// session whose display has the XTest extension. On Wayland, keys sent to
// XWayland reach X programs only, never the desktop's media keys.

namespace platform {

bool can_inject_keys();

}  // namespace platform
