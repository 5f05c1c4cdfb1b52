#pragma once

#include "base/result.h"

namespace platform {

// Start at login for the current user. The program never turns it on by itself.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the program starts with the user's session.
  virtual base::Result<bool> is_enabled() = 0;
  // Makes the program start with the user's session.
  virtual base::Status enable() = 0;
  // Stops the program from starting with the user's session.
  virtual base::Status disable() = 0;
};

}  // namespace platform
