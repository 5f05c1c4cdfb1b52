#pragma once
// The battery through UPower's display device on the system bus, else the
// kernel's /sys/class/power_supply.

#include <filesystem>

#include "platform/power.h"

namespace platform {

struct LinuxPowerOptions {
  bool use_upower = true;
  std::filesystem::path sysfs = "/sys/class/power_supply";
};

class LinuxPower : public Power {
 public:
  explicit LinuxPower(LinuxPowerOptions options = {}) : options_(std::move(options)) {}
  bool has_battery() override;
  std::optional<PowerStatus> read_power() override;

 private:
  LinuxPowerOptions options_;
};

// The reading of a power_supply folder: the first system battery (peripherals'
// batteries are left out) and whether a charger is online.
std::optional<PowerStatus> read_power_supply(const std::filesystem::path& folder);

}  // namespace platform
