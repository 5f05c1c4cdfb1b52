#pragma once
// Finding an app of the desktop's menu by the name a user gives it, and
// starting it.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/desktop_apps.h"

namespace actions {

// The entry the requested name means, in four passes over the list, each
// pass over the whole list before the next: the name; the other names (alt
// name, app id, the app id's last dotted part); a name that starts with it; a
// name that contains it. All compared by normalize_app_name; none when the
// requested name normalises to nothing.
std::optional<platform::StartMenuApp> match_shortcut(const std::vector<platform::StartMenuApp>& apps,
                                                     const std::string& requested);

// The first entry whose alt name normalises to `key` (already normalised).
std::optional<platform::StartMenuApp> find_shortcut_by_exe(std::vector<platform::StartMenuApp> apps,
                                                           const std::string& key);

// Starts the app the name means; its name, or the error text for the user.
base::Result<std::string> launch_start_app(platform::DesktopApps& apps, const std::string& requested);

}  // namespace actions
