#include "app/tray_menu.h"

#include "app/setup.h"
#include "send/send.h"
#include "shell/shell.h"

namespace app {
namespace {

TrayItem item(std::string id, std::string label) {
  TrayItem t;
  t.id = std::move(id);
  t.label = std::move(label);
  return t;
}

TrayItem separator() {
  TrayItem t;
  t.kind = TrayItem::Kind::separator;
  return t;
}

TrayItem submenu(std::string label, std::vector<TrayItem> items) {
  TrayItem t;
  t.kind = TrayItem::Kind::submenu;
  t.label = std::move(label);
  t.enabled = !items.empty();
  t.items = std::move(items);
  return t;
}

std::vector<TrayItem> device_items(const std::vector<sending::Device>& devices, std::string_view prefix,
                                   bool ring_targets_only) {
  std::vector<TrayItem> out;
  for (const auto& d : devices) {
    if (ring_targets_only && d.kind != "desktop" && d.kind != "phone") continue;
    out.push_back(item(std::string(prefix) + ":" + d.id, device_item_label(d)));
  }
  return out;
}

}  // namespace

std::string device_item_label(const sending::Device& device) {
  if (device.kind == "web") return "Browser (Send page)";
  return device.online ? device.name + "  \u25CF" : device.name;
}

TrayMenu build_tray_menu(const std::vector<sending::Device>& devices, bool ringing) {
  TrayMenu menu;
  menu.push_back(item("show", "Open Vantrel"));
  menu.push_back(separator());
  menu.push_back(submenu("Send clipboard to\u2026", device_items(devices, "clip", false)));
  menu.push_back(submenu("Send a file to\u2026", device_items(devices, "file", false)));
  menu.push_back(submenu("Ring\u2026", device_items(devices, "ring", true)));
  if (ringing) menu.push_back(item("stopring", "Stop ringing"));
  menu.push_back(separator());
  menu.push_back(item("quit", "Quit"));
  return menu;
}

TrayMenu build_tray_menu() {
  const state::StatePtr* state = running_state();
  std::vector<sending::Device> devices;
  if (state) devices = sending::sorted_devices(*state);
  return build_tray_menu(devices, sending::is_ringing());
}

TrayAction tray_action_for(std::string_view id) {
  if (id == "quit") return TrayAction::quit;
  if (id == "show") return TrayAction::show;
  return TrayAction::send_item;
}

void on_tray_menu_event(std::string_view id) {
  switch (tray_action_for(id)) {
    case TrayAction::quit:
      shell::quit(0);
      break;
    case TrayAction::show:
      shell::show_main_window();
      break;
    case TrayAction::send_item:
      // Device items and "stopring" belong to the send machinery's tray
      // commands, which it does not offer yet; until then they do nothing.
      break;
  }
}

void refresh_tray_menu() {
  if (!running_state()) return;
  shell::post_to_main([] { shell::rebuild_tray_menu_main(); });
}

}  // namespace app
