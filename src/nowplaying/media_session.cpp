/*
 * Turns the platform's player sessions into MediaSession values, skipping untitled or stopped
 * players, cutting texts, and deriving an app key and display name from each app id.
 */
#include "nowplaying/media_session.h"

#include "base/utf8.h"

namespace nowplaying {

std::string media_app_key(std::string_view id) {
  id = id.substr(0, id.find('!'));
  id = id.substr(0, id.find('_'));
  // Only an all-lower or all-upper suffix is removed; "Player.Exe" keeps it.
  if (id.size() > 3 && (id.ends_with(".exe") || id.ends_with(".EXE"))) id.remove_suffix(4);
  if (auto slash = id.find_last_of("\\/"); slash != std::string_view::npos)
    id = id.substr(slash + 1);
  std::string key = base::to_lower_unicode(id);
  constexpr std::string_view prefix = "microsoft.";
  // "Microsoft.Media_abc!App" becomes "Microsoft.Media", then "microsoft.media", then "media".
  if (key.starts_with(prefix)) key.erase(0, prefix.size());
  return key;
}

namespace {
std::string capped(std::string_view text) {
  return std::string(base::utf8_prefix(text, platform::MEDIA_TEXT_LIMIT));
}
}  // namespace

std::optional<MediaSession> read_media_session(const platform::MediaPlayerSession& p) {
  if (p.title.empty() || p.state == platform::PlaybackState::stopped) return std::nullopt;
  MediaSession s;
  s.title = capped(p.title);
  if (p.artist && !p.artist->empty()) s.artist = capped(*p.artist);
  if (p.album && !p.album->empty()) s.album = capped(*p.album);
  // A length of zero or less gives no duration; the position is taken as given.
  if (p.length_ms && *p.length_ms > 0) s.duration_ms = p.length_ms;
  s.position_ms = p.position_ms;
  s.playing = p.state == platform::PlaybackState::playing;
  s.key = media_app_key(p.app_id);
  // The key is passed twice, so whatever name the lookup gives, `app` and `name` end up equal.
  s.name = media_app_display_name(s.key, s.key);
  s.app = s.name;
  return s;
}

std::vector<MediaSession> read_media_sessions(platform::MediaSessions& source) {
  std::vector<MediaSession> out;
  for (const auto& p : source.list_sessions())
    if (auto s = read_media_session(p)) out.push_back(std::move(*s));
  return out;
}

}  // namespace nowplaying
