#pragma once
// The applications the desktop offers in its menus (XDG desktop entries).

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// One app as the user finds it in the desktop's menu.
struct StartMenuApp {
  std::string name;      // the name shown in the menu
  std::string alt_name;  // another name it is known by (its program's file name)
  std::string app_id;    // the desktop's id of the app
  std::string target;    // what a launch opens (the entry's file)
  bool operator==(const StartMenuApp&) const = default;
};

class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // Every app the menus show, in no particular order. Blocks; never fails.
  virtual std::vector<StartMenuApp> list_apps() = 0;
  // Starts the app; an error text when it could not be started. Blocks.
  virtual base::Status launch(const StartMenuApp& app) = 0;
};

}  // namespace platform
