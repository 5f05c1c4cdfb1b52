#pragma once
// How long the user has not touched keyboard or mouse.

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  // Whether this desktop can tell the idle time at all.
  virtual bool can_read_idle() = 0;
  // Whole seconds since the last input; none when it cannot be read now.
  virtual std::optional<std::uint64_t> idle_seconds() = 0;
};

}  // namespace platform
