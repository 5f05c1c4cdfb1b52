/*
 * Turns a Track into the JSON object the page and the service see, and maps a media app's key to
 * the name shown for it.
 */
#include "nowplaying/track.h"

#include <array>
#include <utility>

namespace nowplaying {

base::OrderedJson track_to_json(const Track& t) {
  // OrderedJson keeps insertion order, so the keys come out in the order they are set below; each
  // optional field goes through or_null and becomes null when absent.
  base::OrderedJson j = base::OrderedJson::object();
  j["title"] = t.title;
  j["artist"] = base::or_null(t.artist);
  j["album"] = base::or_null(t.album);
  j["art_url"] = base::or_null(t.art_url);
  j["duration_ms"] = base::or_null(t.duration_ms);
  j["position_ms"] = base::or_null(t.position_ms);
  j["playing"] = t.playing;
  j["app"] = t.app;
  return j;
}

std::string media_app_display_name(std::string_view key, std::string_view fallback) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> names{{
      {"spotify", "Spotify"},         {"chrome", "Chrome"},
      {"chromium", "Chrome"},         {"google-chrome", "Chrome"},
      {"msedge", "Edge"},             {"edge", "Edge"},
      {"firefox", "Firefox"},         {"308046b0af4a39cb", "Firefox"},
      {"brave", "Brave"},             {"brave-browser", "Brave"},
      {"opera", "Opera"},             {"vivaldi", "Vivaldi"},
      {"helium", "Helium"},           {"net.imput.helium", "Helium"},
      {"zunemusic", "Media Player"},  {"microsoft.zunemusic", "Media Player"},
      {"music", "Apple Music"},       {"itunes", "Apple Music"},
      {"applemusic", "Apple Music"},  {"vlc", "VLC"},
      {"tidal", "TIDAL"},             {"deezer", "Deezer"},
      {"youtubemusic", "YouTube Music"}, {"youtube-music", "YouTube Music"},
      {"cider", "Cider"},             {"discord", "Discord"},
      {"mpv", "mpv"},
  }};
  // Linear scan with exact, case-sensitive matching: "vlc" matches its entry but "VLC" does not.
  // With no match, ("foo", "") gives "foo" and ("foo", "Foo Player") gives "Foo Player".
  for (const auto& [k, name] : names)
    if (k == key) return std::string(name);
  return std::string(fallback.empty() ? key : fallback);
}

}  // namespace nowplaying
