#include "nowplaying/track.h"

#include <array>
#include <utility>

namespace nowplaying {

base::OrderedJson track_to_json(const Track& t) {
  auto opt = [](const auto& v) -> base::OrderedJson {
    if (v) return *v;
    return nullptr;
  };
  base::OrderedJson j = base::OrderedJson::object();
  j["title"] = t.title;
  j["artist"] = opt(t.artist);
  j["album"] = opt(t.album);
  j["art_url"] = opt(t.art_url);
  j["duration_ms"] = opt(t.duration_ms);
  j["position_ms"] = opt(t.position_ms);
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
  for (const auto& [k, name] : names)
    if (k == key) return std::string(name);
  return std::string(fallback.empty() ? key : fallback);
}

}  // namespace nowplaying
