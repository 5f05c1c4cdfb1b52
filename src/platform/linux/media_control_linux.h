#pragma once
// Media commands: MPRIS to a player of the media-session cache (by its
// unique bus name), its abilities read afresh, and XTest media keys on X11.

#include <memory>

#include "platform/linux/mpris.h"
#include "platform/media_control.h"

namespace platform {

class LinuxMediaControl : public MediaControl {
 public:
  explicit LinuxMediaControl(std::shared_ptr<MprisMediaSessions> players)
      : players_(std::move(players)) {}
  std::vector<MediaPlayer> players() override;
  base::Result<PlayerAbilities> abilities(const std::string& player) override;
  base::Status send_to_player(const std::string& player, MediaCommand command) override;
  base::Status press_media_key(MediaCommand command) override;
  bool can_press_media_keys() override;

 private:
  std::shared_ptr<MprisMediaSessions> players_;
};

// The MPRIS method of a command ("PlayPause" for play_pause).
const char* mpris_method(MediaCommand command);

}  // namespace platform
