#pragma once
// Play, pause and skip in the desktop's media players.

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/media_sessions.h"

namespace platform {

enum class MediaCommand { play, pause, play_pause, next, previous, stop };

// A player that takes commands, with its session as the media sessions list it.
struct MediaPlayer {
  std::string id;  // names the player to abilities() and send_to_player()
  MediaPlayerSession session;
  bool operator==(const MediaPlayer&) const = default;
};

// What a player says it can do now.
struct PlayerAbilities {
  bool control = true;  // takes commands at all
  bool play = true;
  bool pause = true;
  bool next = true;
  bool previous = true;
};

class MediaControl {
 public:
  virtual ~MediaControl() = default;
  // The players, in the order of MediaSessions::list_sessions.
  virtual std::vector<MediaPlayer> players() = 0;
  // What the player can do, asked now; an error text when it does not answer.
  virtual base::Result<PlayerAbilities> abilities(const std::string& player) = 0;
  // Sends the command to the player; an error text when it refused it or did
  // not answer.
  virtual base::Status send_to_player(const std::string& player, MediaCommand command) = 0;
  // Presses and releases the keyboard's media key for the command; an error
  // text when no key could be pressed (no display, no such key).
  virtual base::Status press_media_key(MediaCommand command) = 0;
  // Whether pressed keys reach this desktop at all (false on Wayland).
  virtual bool can_press_media_keys() = 0;
};

}  // namespace platform
