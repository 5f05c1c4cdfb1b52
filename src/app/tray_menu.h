#pragma once
// The tray menu as data: ids, labels, order and which entries are enabled. The
// shell turns it into the tray's menu and reports the id of a chosen item.
//
// The menu is built anew when the device list or the ring state changes
// (refresh_tray_menu, from any thread, off the main thread as a rule); the
// main thread replaces the tray's menu only when the built one differs.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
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

// Devices shown in each device submenu at most. Online devices are chosen
// first; when some are left out, the entry "…" after them opens the window.
inline constexpr std::size_t TRAY_DEVICE_LIMIT = 20;

// The menu for the sorted device list (this computer already left out) and the
// ring state at this moment.
TrayMenu build_tray_menu(const std::vector<sending::Device>& devices, bool ringing);

// The last menu built and whether the tray must be told of a new one.
class TrayMenuFeed {
 public:
  TrayMenuFeed(std::function<TrayMenu()> build, std::function<void()> ask_rebuild);

  // Builds the menu now, on the calling thread; calls ask_rebuild only when it
  // differs from the last one built.
  void refresh();
  // The last menu built (the first is built now).
  TrayMenu current();

 private:
  std::mutex mutex_;
  std::function<TrayMenu()> build_;
  std::function<void()> ask_rebuild_;
  std::optional<TrayMenu> menu_;
};

// The menu of the running program: the last one built from the device list
// and ring state of the send machinery (empty before it has started).
TrayMenu build_tray_menu();

enum class TrayAction { quit, show, send_item };

// What choosing the item with this id does.
TrayAction tray_action_for(std::string_view id);

// Runs the chosen item (main thread).
void on_tray_menu_event(std::string_view id);

// Builds the menu again and, when it changed, asks the main thread to show
// it; callable from any thread.
void refresh_tray_menu();

}  // namespace app
