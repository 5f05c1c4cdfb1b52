#pragma once
// Locking the screen, and whether it is locked.

#include <optional>

#include "base/result.h"

namespace platform {

class ScreenLock {
 public:
  virtual ~ScreenLock() = default;
  // Asks the desktop to lock the screen; an error text when nothing took the request.
  virtual base::Status lock_screen() = 0;
  // Whether the screen is locked now; none when this desktop cannot tell.
  virtual std::optional<bool> is_locked() = 0;
};

}  // namespace platform
