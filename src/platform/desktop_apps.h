#pragma once

#include <string>
#include <vector>

namespace platform {

// One app of the desktop's application menu.
struct StartMenuApp {
  std::string name;      // what the menu shows
  std::string alt_name;  // another name it is found by (its executable); may be empty
  std::string app_id;    // the desktop's id of the app; may be empty
  std::string path;      // where the entry lives; may be empty
};

// The apps the desktop offers to start.
class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // The menu's apps sorted by name; an empty list when none can be found. May be slow.
  virtual std::vector<StartMenuApp> find_start_menu_shortcuts() = 0;
};

}  // namespace platform
