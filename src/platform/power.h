#pragma once
// The battery and the charger.

#include <cstdint>
#include <optional>

namespace platform {

struct PowerStatus {
  std::uint8_t level = 0;  // battery charge in percent, 0..100
  bool charging = false;   // runs on external power
  bool operator==(const PowerStatus&) const = default;
};

class Power {
 public:
  virtual ~Power() = default;
  // Whether this computer has a battery at all.
  virtual bool has_battery() = 0;
  // The battery now; none when it cannot be read or there is none.
  virtual std::optional<PowerStatus> read_power() = 0;
};

}  // namespace platform
