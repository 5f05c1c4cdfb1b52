#pragma once
// The device work behind the media, volume and speech actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/desktop_parts.h"
#include "base/result.h"

namespace actions {

// Sends the command to the playing player, else presses the media key; names
// what took it (the player's name, "the player" for one without a known name,
// or "the media keys"); an error text when nothing took it.
base::Result<std::string> send_media_key(const DesktopParts& parts, platform::MediaCommand command);

// Sets what is given; a level above 0 without a mute choice also unmutes a muted device.
base::Status set_volume_blocking(const DesktopParts& parts, std::optional<std::uint8_t> level,
                                 std::optional<bool> mute);

// Only ASCII letters, digits, "-" and "_" of the language stay.
std::string speech_language(std::string_view language);

}  // namespace actions
