#pragma once
// What the computer plays: the shown track and the apps that have a media
// session now.

#include <cstdint>
#include <optional>
#include <string>

namespace nowplaying {

struct Track {
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> art_url;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> position_ms;
  bool playing = false;
  std::string app;
  bool operator==(const Track&) const = default;
};

struct LiveApp {
  std::string key;
  std::string name;
  bool playing = false;
  bool operator==(const LiveApp&) const = default;
};

}  // namespace nowplaying
