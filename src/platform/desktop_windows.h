#pragma once
// The top-level windows of the desktop and the processes that own them.

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // Whether this desktop lists its windows (false on Wayland).
  virtual bool can_list_windows() = 0;
  // The process ids of the windows the user can switch to (not 0).
  virtual std::vector<std::int64_t> window_process_ids() = 0;
  // The process of the window in front; none when there is none or it cannot be told.
  virtual std::optional<std::int64_t> active_window_process_id() = 0;
};

}  // namespace platform
