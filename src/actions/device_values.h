#pragma once
// The device values an automation can read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/desktop_parts.h"
#include "base/json.h"

namespace actions {

// The name of the app whose window is in front: the menu's name of its
// program when the menu has one, else the program's file name.
std::optional<std::string> foreground_app(const DesktopParts& parts);

// One key per requested value that could be read (keys sorted); names outside
// the known eight, and values that cannot be read, are left out.
base::Json read_device_values(const DesktopParts& parts, std::optional<std::uint64_t> idle_seconds,
                              const std::vector<std::string>& names);

}  // namespace actions
