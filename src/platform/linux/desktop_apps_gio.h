#pragma once
// The desktop's apps from the XDG desktop entries that GIO finds in
// $XDG_DATA_HOME and every $XDG_DATA_DIRS folder, plus the Flatpak and Snap
// export folders when those are not listed there. Entries marked NoDisplay or
// Hidden, or not meant for this desktop, are left out.

#include <filesystem>
#include <vector>

#include "platform/desktop_apps.h"

namespace platform {

class GioDesktopApps : public DesktopApps {
 public:
  std::vector<StartMenuApp> find_start_menu_shortcuts() override;
  base::Status launch(const StartMenuApp& app) override;
};

// The export folders of Flatpak and Snap ("…/share/applications" folders' parents).
std::vector<std::filesystem::path> app_export_folders();

}  // namespace platform
