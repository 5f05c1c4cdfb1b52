#pragma once

#include <filesystem>

#include "base/result.h"

namespace platform {

// The program's place in the desktop's menus: an entry that starts it and
// its icon, which notification servers also use to name its toasts.
class DesktopEntry {
 public:
  virtual ~DesktopEntry() = default;
  // Makes the entry start `program` and puts the icon in place, writing only
  // what is missing or differs.
  virtual base::Status place(const std::filesystem::path& program) = 0;
};

}  // namespace platform
