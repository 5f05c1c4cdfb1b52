#pragma once
// Keys pressed by this program through XTest. They reach the desktop only on
// an X11 session whose display has the XTest extension: on Wayland, keys sent
// to XWayland reach X programs only, never the desktop's media keys.

#include <memory>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace platform {

struct CloseDisplay {
  void operator()(Display* d) const;
};
using XTestDisplay = std::unique_ptr<Display, CloseDisplay>;

// The display, opened with the usual retries, when keys pressed on it reach
// the desktop; else why not.
base::Result<XTestDisplay> open_xtest_display();

bool can_inject_keys();

}  // namespace platform
