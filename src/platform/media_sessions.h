#pragma once
// The media players of the desktop and what each is playing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Characters kept of each text a player gives (title, artist, album); the
// rest is dropped where it is read.
inline constexpr std::size_t MEDIA_TEXT_LIMIT = 1000;

enum class PlaybackState { playing, paused, stopped, unknown };

// One player's session as the desktop reports it, before the program's own
// rules (which sessions count, the app key) are applied.
struct MediaPlayerSession {
  std::string app_id;  // the player's own short id ("spotify", "firefox"); may be empty
  std::string title;   // may be empty
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::int64_t> length_ms;    // as the player gives it, even 0 or negative
  std::optional<std::int64_t> position_ms;  // at the moment of the call
  PlaybackState state = PlaybackState::unknown;
  bool operator==(const MediaPlayerSession&) const = default;
};

class MediaSessions {
 public:
  virtual ~MediaSessions() = default;
  // The players' sessions now, in the order the players appeared; a player
  // that does not answer is left out. Cheap enough to call four times a second.
  virtual std::vector<MediaPlayerSession> list_sessions() = 0;
};

}  // namespace platform
