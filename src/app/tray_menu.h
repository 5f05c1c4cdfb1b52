#pragma once
// The tray menu as data: ids, labels, order and which entries are enabled. The
// shell turns it into the tray's menu and reports the id of a chosen item.
//
// The menu is rebuilt whole when the device list or the ring state changes
// (refresh_tray_menu, from any thread); the rebuild runs on the main thread.

#include <string>
#include <string_view>
#include <vector>

#include "state/send_types.h"

namespace app {

struct TrayItem {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;  // items only
  std::string label;
  bool enabled = true;
  std::vector<TrayItem> items;  // submenus only
  bool operator==(const TrayItem&) const = default;
};

using TrayMenu = std::vector<TrayItem>;

// The label of a device entry: "Browser (Send page)" for a "web" device, else
// its name, followed by "  ●" while it is online.
std::string device_item_label(const sending::Device& device);

// The menu for the sorted device list (this computer already left out) and the
// ring state at this moment.
TrayMenu build_tray_menu(const std::vector<sending::Device>& devices, bool ringing);

// The menu of the running program: the device list and ring state of the send
// machinery, empty before it has started.
TrayMenu build_tray_menu();

enum class TrayAction { quit, show, send_item };

// What choosing the item with this id does.
TrayAction tray_action_for(std::string_view id);

// Runs the chosen item (main thread).
void on_tray_menu_event(std::string_view id);

// Asks for the menu to be rebuilt; callable from any thread.
void refresh_tray_menu();

}  // namespace app
