#pragma once
// The shown track as the page and the service see it, and media app names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "state/track.h"

namespace nowplaying {

// The Track as a JSON object with its keys in field order; absent values null.
base::OrderedJson track_to_json(const Track& t);

// The display name of an app key from the fixed table, else `fallback` when
// not empty, else the key itself.
std::string media_app_display_name(std::string_view key, std::string_view fallback);

}  // namespace nowplaying
