#pragma once
// Play, pause and skip in the desktop's media players.

#include <string>

#include "base/result.h"

namespace platform {

enum class MediaCommand { play, pause, play_pause, next, previous, stop };

class MediaControl {
 public:
  virtual ~MediaControl() = default;
  // Sends the command to the player that is playing, else the first one; the
  // player's app id (may be empty), or an error text when no player took it.
  virtual base::Result<std::string> send_to_player(MediaCommand command) = 0;
  // Presses and releases the keyboard's media key for the command; an error
  // text when no key could be pressed (no display, no such key).
  virtual base::Status press_media_key(MediaCommand command) = 0;
  // Whether pressed keys reach this desktop at all (false on Wayland).
  virtual bool can_press_media_keys() = 0;
};

}  // namespace platform
