#pragma once
// The master volume of the default output device.

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace platform {

struct VolumeState {
  std::uint8_t percent = 0;
  bool muted = false;
  bool operator==(const VolumeState&) const = default;
};

class Volume {
 public:
  virtual ~Volume() = default;
  virtual base::Result<VolumeState> get_master_volume() = 0;
  // Sets what is given (a level above 100 counts as 100); an error text when a step fails. Blocks.
  virtual base::Status set_master_volume(std::optional<std::uint8_t> level,
                                         std::optional<bool> mute) = 0;
};

}  // namespace platform
