#pragma once
// What the computer plays: the shown track and the apps that have a media
// session now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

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

// The Track as a JSON object with its keys in field order; absent values null.
base::OrderedJson track_to_json(const Track& t);

// The display name of an app key from the fixed table, else `fallback` when
// not empty, else the key itself.
std::string media_app_display_name(std::string_view key, std::string_view fallback);

}  // namespace nowplaying
