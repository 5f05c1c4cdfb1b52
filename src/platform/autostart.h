#pragma once

#include <filesystem>

#include "base/result.h"

namespace platform {

// Start at login for the current user. The program never turns it on by itself.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the program starts with the user's session.
  virtual base::Result<bool> is_enabled() = 0;
  // Makes the user's session start `program`.
  virtual base::Status enable(const std::filesystem::path& program) = 0;
  // Stops the program from starting with the user's session.
  virtual base::Status disable() = 0;
  // When it is on and starts something else, makes it start `program`; when
  // it is off, nothing.
  virtual base::Status point_at(const std::filesystem::path& program) = 0;
};

}  // namespace platform
