#pragma once
// The default sink's volume through the PulseAudio client library (PipeWire
// answers it too). Every call opens its own connection and ends it.

#include <chrono>

#include "platform/volume.h"

namespace platform {

class PulseVolume : public Volume {
 public:
  explicit PulseVolume(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
      : timeout_(timeout) {}
  base::Result<VolumeState> get_master_volume() override;
  base::Status set_master_volume(std::optional<std::uint8_t> level,
                                 std::optional<bool> mute) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace platform
