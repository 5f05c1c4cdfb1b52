#pragma once
// The device work behind the media, volume and speech actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/desktop_parts.h"
#include "base/result.h"
#include "config/config.h"

namespace actions {

// The player now playing shows under the user's media filter (the first
// passing session that plays, else the first passing one); when it shows
// none, the first player the filter passes. None when the filter passes none.
std::optional<std::size_t> choose_media_player(const std::vector<platform::MediaPlayer>& players,
                                               const config::Config& settings);

// Sends the command to the chosen player when it says it can do it, or
// presses the media key when there is no player at all; names what took it
// (the player's name, "the player" for one without a known name, or "the
// media keys"); an error text when nothing took it or the player can't do it.
base::Result<std::string> send_media_key(const DesktopParts& parts, platform::MediaCommand command,
                                         const config::Config& settings);

// Sets what is given; a level above 0 without a mute choice also unmutes a muted device.
base::Status set_volume_blocking(const DesktopParts& parts, std::optional<std::uint8_t> level,
                                 std::optional<bool> mute);

// Only ASCII letters, digits, "-" and "_" of the language stay.
std::string speech_language(std::string_view language);

}  // namespace actions
