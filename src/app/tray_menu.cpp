/*
 * Builds the tray menu as plain data from the sorted device list and the ring state, and keeps the
 * last built menu in a TrayMenuFeed so the shell is asked to rebuild only when something changed.
 * refresh_tray_menu builds on the calling thread under the feed's mutex and compares the result
 * with the stored menu. On a difference it posts rebuild_tray_menu_main to the main thread, which
 * can read the stored menu through build_tray_menu(). Chosen item ids come back through
 * on_tray_menu_event: "quit" and "show" are handled here, and every other id goes to the send
 * code.
 */
#include "app/tray_menu.h"

#include "app/setup.h"
#include "send/send.h"
#include "send/send_app.h"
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
  // A submenu with nothing in it is shown disabled, so an empty device list gives greyed-out
  // submenus rather than empty open ones.
  t.enabled = !items.empty();
  t.items = std::move(items);
  return t;
}

// Only desktops and phones can be rung; "web" devices and any other kind are left out of the Ring
// submenu.
bool is_ring_target(const sending::Device& d) { return d.kind == "desktop" || d.kind == "phone"; }

// At most TRAY_DEVICE_LIMIT items, online devices chosen first, in list order;
// then "…" when some were left out.
std::vector<TrayItem> device_items(const std::vector<sending::Device>& devices, std::string_view prefix,
                                   bool ring_targets_only) {
  std::vector<const sending::Device*> targets;
  for (const auto& d : devices)
    if (!ring_targets_only || is_ring_target(d)) targets.push_back(&d);
  // shown marks the chosen targets so they can be emitted in the original list order afterwards,
  // whatever pass chose them.
  std::vector<bool> shown(targets.size(), false);
  std::size_t count = 0;
  // The first pass takes online targets and the second fills what is left of the limit with
  // offline ones. Example: 25 targets with 3 online gives those 3 plus the first 17 offline, count
  // 20, and "…" is added.
  for (bool online : {true, false})
    for (std::size_t i = 0; i < targets.size() && count < TRAY_DEVICE_LIMIT; ++i)
      if (targets[i]->online == online) {
        shown[i] = true;
        ++count;
      }
  std::vector<TrayItem> out;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (shown[i])
      out.push_back(item(std::string(prefix) + ":" + targets[i]->id, device_item_label(*targets[i])));
  // The "…" entry reuses the id "show", so choosing it opens the main window.
  if (count < targets.size()) out.push_back(item("show", "\u2026"));
  return out;
}

TrayMenu running_menu() {
  const state::StatePtr* state = running_state();
  std::vector<sending::Device> devices;
  // With no running state the device list stays empty, but the menu still gets its fixed entries.
  if (state) devices = sending::sorted_devices(*state);
  return build_tray_menu(devices, sending::is_ringing());
}

TrayMenuFeed& running_feed() {
  // Created on first use. Its rebuild request is posted to the main thread because refresh may run
  // on any thread.
  static TrayMenuFeed feed(running_menu,
                           [] { shell::post_to_main([] { shell::rebuild_tray_menu_main(); }); });
  return feed;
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

TrayMenuFeed::TrayMenuFeed(std::function<TrayMenu()> build, std::function<void()> ask_rebuild)
    : build_(std::move(build)), ask_rebuild_(std::move(ask_rebuild)) {}

void TrayMenuFeed::refresh() {
  {
    // Built under the lock, so the last one stored is built from the newest list.
    std::lock_guard<std::mutex> l(mutex_);
    TrayMenu menu = build_();
    // An equal menu returns here without asking for a rebuild. TrayItem equality compares every
    // field, nested submenu items included.
    if (menu_ && *menu_ == menu) return;
    menu_ = std::move(menu);
  }
  // Called after the lock is released, so ask_rebuild never runs while the mutex is held.
  ask_rebuild_();
}

TrayMenu TrayMenuFeed::current() {
  std::lock_guard<std::mutex> l(mutex_);
  // When nothing is stored yet, the menu is built here on the caller's thread.
  if (!menu_) menu_ = build_();
  return *menu_;
}

TrayMenu build_tray_menu() { return running_feed().current(); }

TrayAction tray_action_for(std::string_view id) {
  if (id == "quit") return TrayAction::quit;
  if (id == "show") return TrayAction::show;
  // Every other id, such as the prefixed device entries and "stopring", goes to the send code
  // unchanged.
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
      sending::handle_tray_send_item(id);
      break;
  }
}

void refresh_tray_menu() {
  // Before the running state exists, nothing is refreshed.
  if (!running_state()) return;
  running_feed().refresh();
}

}  // namespace app
