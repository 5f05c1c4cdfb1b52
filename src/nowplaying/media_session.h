#pragma once
// The media sessions of this computer as the now-playing sync sees them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nowplaying/track.h"
#include "platform/media_sessions.h"

namespace nowplaying {

// One usable media session: the Track fields, then the app key and its
// display name (`app` equals `name`).
struct MediaSession {
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> art_url;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> position_ms;
  bool playing = false;
  std::string app;
  std::string key;
  std::string name;
  bool operator==(const MediaSession&) const = default;
};

// The app key of a player's app id: the part before the first "!", then
// before the first "_", without a final ".exe"/".EXE", after the last "\" or
// "/", lower-cased, without a leading "microsoft.". On Linux the app id is the
// MPRIS bus name's part after "org.mpris.MediaPlayer2." up to the next ".", so
// "org.mpris.MediaPlayer2.firefox.instance_1_23" gives "firefox" and the key
// "firefox".
std::string media_app_key(std::string_view app_id);

// The session as shown, or none when it is to be skipped: no title, or
// stopped. A length of 0 or less gives no duration. Texts are cut to
// platform::MEDIA_TEXT_LIMIT characters.
std::optional<MediaSession> read_media_session(const platform::MediaPlayerSession& player);

// Every usable session, in the order the platform lists them.
std::vector<MediaSession> read_media_sessions(platform::MediaSessions& source);

}  // namespace nowplaying
