#pragma once
// Outside hosts of the now-playing sync. Tests point the lookups elsewhere
// through the options that take these as defaults.

#include <string_view>

namespace nowplaying {

// The public LRCLIB lyrics service.
inline constexpr std::string_view LRCLIB_BASE_URL = "https://lrclib.net";

// The user-agent of lyrics lookups: the program and its makers' web site.
inline constexpr std::string_view LYRICS_USER_AGENT = "Vantrel Desktop (https://vantrel.app)";

}  // namespace nowplaying
