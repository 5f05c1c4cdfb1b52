/*
 * Checks app::build_tray_menu, which turns a device list and a ringing flag into the tray menu.
 * The menu is Open, a separator, three device submenus for clipboard, file and ring, an optional
 * Stop ringing, a separator, and Quit. Device entries get ids prefixed by their submenu and labels
 * from device_item_label. Long lists are cut to TRAY_DEVICE_LIMIT entries with online devices
 * first, plus a "…" entry. app::TrayMenuFeed wraps a builder and a rebuild callback and calls the
 * callback only when the built menu changes.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using app::TrayItem;

// Sets only the four fields these tests look at.
sending::Device dev(std::string id, std::string name, std::string kind, bool online) {
  sending::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.kind = std::move(kind);
  d.online = online;
  return d;
}

// (id, label) of a submenu's entries.
std::vector<std::pair<std::string, std::string>> entries(const TrayItem& submenu) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : submenu.items) out.emplace_back(i.id, i.label);
  return out;
}

// With no devices the three submenus still exist but are empty and disabled, which leaves seven
// items at fixed positions.
TEST(TrayMenu, SignedOutHasFixedEntriesAndEmptyDisabledSubmenus) {
  auto menu = app::build_tray_menu({}, false);
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_EQ(menu[0].id, "show");
  EXPECT_EQ(menu[0].label, "Open Vantrel");
  EXPECT_EQ(menu[1].kind, TrayItem::Kind::separator);
  const char* submenus[] = {"Send clipboard to\u2026", "Send a file to\u2026", "Ring\u2026"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(menu[2 + i].kind, TrayItem::Kind::submenu);
    EXPECT_EQ(menu[2 + i].label, submenus[i]);
    EXPECT_FALSE(menu[2 + i].enabled);
    EXPECT_TRUE(menu[2 + i].items.empty());
  }
  EXPECT_EQ(menu[5].kind, TrayItem::Kind::separator);
  EXPECT_EQ(menu[6].id, "quit");
  EXPECT_EQ(menu[6].label, "Quit");
  EXPECT_TRUE(menu[6].enabled);
}

// Stop ringing goes between the ring submenu and the final separator, which moves Quit from index
// 6 to 7.
TEST(TrayMenu, StopRingingOnlyWhileRinging) {
  auto ringing = app::build_tray_menu({}, true);
  ASSERT_EQ(ringing.size(), 8u);
  EXPECT_EQ(ringing[5].id, "stopring");
  EXPECT_EQ(ringing[5].label, "Stop ringing");
  EXPECT_EQ(ringing[6].kind, TrayItem::Kind::separator);
  EXPECT_EQ(ringing[7].id, "quit");
  for (const auto& i : app::build_tray_menu({}, false)) EXPECT_NE(i.id, "stopring");
}

// The clipboard and file submenus list every device in input order. Ring lists only devices whose
// kind is exactly "desktop" or "phone". An online device gets two spaces and a black circle after
// its name. A web device shows a fixed label instead of its name.
TEST(TrayMenu, DeviceItemsKeepListOrderAndRingOnlyDesktopsAndPhones) {
  std::vector<sending::Device> devices = {
      dev("d1", "Desk", "desktop", true),
      dev("p1", "Pixel", "phone", false),
      // Case matters: "Desktop" is no ring target.
      dev("d2", "Laptop", "Desktop", true),
      dev("t1", "Tablet", "tablet", false),
      dev("w1", "Chrome", "web", true),
  };
  auto menu = app::build_tray_menu(devices, false);
  using E = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(entries(menu[2]), (E{{"clip:d1", "Desk  \u25CF"},
                                 {"clip:p1", "Pixel"},
                                 {"clip:d2", "Laptop  \u25CF"},
                                 {"clip:t1", "Tablet"},
                                 {"clip:w1", "Browser (Send page)"}}));
  EXPECT_EQ(entries(menu[3]), (E{{"file:d1", "Desk  \u25CF"},
                                 {"file:p1", "Pixel"},
                                 {"file:d2", "Laptop  \u25CF"},
                                 {"file:t1", "Tablet"},
                                 {"file:w1", "Browser (Send page)"}}));
  EXPECT_EQ(entries(menu[4]), (E{{"ring:d1", "Desk  \u25CF"}, {"ring:p1", "Pixel"}}));
  for (int i = 2; i <= 4; ++i) EXPECT_TRUE(menu[i].enabled);
}

TEST(TrayMenu, OnlyWebDevicesLeaveRingEmptyAndDisabled) {
  auto menu = app::build_tray_menu({dev("w1", "Firefox", "web", true), dev("w2", "Edge", "web", false)},
                                   false);
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_EQ(menu[2].items.size(), 2u);
  for (const auto& i : menu[2].items) EXPECT_EQ(i.label, "Browser (Send page)");
  EXPECT_FALSE(menu[4].enabled);
  EXPECT_TRUE(menu[4].items.empty());
}

// The web label needs the kind to be exactly "web", so "Web" is treated as an ordinary device and
// gets the mark.
TEST(TrayMenu, DeviceLabel) {
  EXPECT_EQ(app::device_item_label(dev("1", "Pixel", "phone", true)), "Pixel  \u25CF");
  EXPECT_EQ(app::device_item_label(dev("1", "Pixel", "phone", false)), "Pixel");
  // A web device never gets the online mark.
  EXPECT_EQ(app::device_item_label(dev("1", "Any", "web", true)), "Browser (Send page)");
  EXPECT_EQ(app::device_item_label(dev("1", "Webby", "Web", true)), "Webby  \u25CF");
}

// Items of a whole menu, submenus' entries included.
std::size_t count_items(const app::TrayMenu& menu) {
  std::size_t n = 0;
  for (const auto& i : menu) n += 1 + count_items(i.items);
  return n;
}

// A huge device list: each submenu shows the devices that can be reached,
// up to the limit, then "…", which opens the window.
TEST(TrayMenu, AHugeDeviceListIsCutAfterTheOnlineDevices) {
  // Only indices ending in 999 are online. Those indices are odd, so they are phones, and the 20
  // online devices fill the ring submenu as well. Even indices are tablets, which are no ring
  // target.
  std::vector<sending::Device> devices;
  for (int i = 0; i < 20000; ++i)
    devices.push_back(dev("d" + std::to_string(i), "Device " + std::to_string(i),
                          i % 2 ? "phone" : "tablet", i % 1000 == 999));
  auto menu = app::build_tray_menu(devices, false);
  // The bound allows at most 8 top-level items plus three submenus of limit + 1 entries each.
  EXPECT_LE(count_items(menu), 8 + 3 * (app::TRAY_DEVICE_LIMIT + 1));
  for (int i = 2; i <= 4; ++i) {
    const auto& items = menu[i].items;
    ASSERT_EQ(items.size(), app::TRAY_DEVICE_LIMIT + 1) << menu[i].label;
    EXPECT_EQ(items.back().label, "\u2026");
    EXPECT_EQ(app::tray_action_for(items.back().id), app::TrayAction::show);
  }
  // The twenty online devices (every thousandth, all phones), in list order.
  for (std::size_t k = 0; k < app::TRAY_DEVICE_LIMIT; ++k) {
    EXPECT_EQ(menu[2].items[k].id, "clip:d" + std::to_string(1000 * k + 999));
    EXPECT_EQ(menu[4].items[k].id, "ring:d" + std::to_string(1000 * k + 999));
  }

  // Few online devices: the offline ones fill up the rest, in list order.
  devices.resize(3000);
  menu = app::build_tray_menu(devices, false);
  std::vector<std::string> ids;
  for (const auto& [id, label] : entries(menu[2])) ids.push_back(id);
  std::vector<std::string> expected;
  for (int i = 0; i < 17; ++i) expected.push_back("clip:d" + std::to_string(i));
  for (const char* id : {"clip:d999", "clip:d1999", "clip:d2999", "show"}) expected.push_back(id);
  EXPECT_EQ(ids, expected);

  // Exactly the limit: all shown, no "…".
  devices.resize(app::TRAY_DEVICE_LIMIT);
  menu = app::build_tray_menu(devices, false);
  EXPECT_EQ(menu[2].items.size(), app::TRAY_DEVICE_LIMIT);
  EXPECT_EQ(menu[4].items.size(), app::TRAY_DEVICE_LIMIT / 2);
  for (const auto& i : menu[2].items) EXPECT_NE(i.label, "\u2026");
}

// The tray is asked to rebuild only when the menu built differs from the last
// one, so an unchanged list, or a change among devices it does not show,
// costs the main thread nothing.
TEST(TrayMenu, TheFeedAsksForARebuildOnlyWhenTheMenuChanged) {
  std::vector<sending::Device> devices;
  for (int i = 0; i < 20000; ++i)
    devices.push_back(dev("d" + std::to_string(i), "Device " + std::to_string(i), "desktop", i < 30));
  bool ringing = false;
  int rebuilds = 0;
  // current() already holds a menu before any refresh. refresh builds again and calls the rebuild
  // callback only when the result differs from the last menu.
  app::TrayMenuFeed feed([&] { return app::build_tray_menu(devices, ringing); }, [&] { ++rebuilds; });

  EXPECT_EQ(feed.current()[2].items.front().id, "clip:d0");
  feed.refresh();
  EXPECT_EQ(rebuilds, 0) << "the same menu as the first one";

  struct Step {
    const char* what;
    std::function<void()> change;
    bool rebuilt;
  } steps[] = {
      {"nothing changed", [] {}, false},
      {"an offline device not shown renamed", [&] { devices[15000].name = "Renamed"; }, false},
      {"an online device not shown renamed", [&] { devices[25].name = "Renamed"; }, false},
      {"a shown device renamed", [&] { devices[3].name = "Renamed"; }, true},
      {"a shown device went offline", [&] { devices[0].online = false; }, true},
      {"the ring started", [&] { ringing = true; }, true},
      {"the same list again", [] {}, false},
  };
  for (const auto& s : steps) {
    int before = rebuilds;
    s.change();
    feed.refresh();
    EXPECT_EQ(rebuilds, before + (s.rebuilt ? 1 : 0)) << s.what;
  }
  // With d0 offline the shown entries start at d1, so d3 is third. Ringing puts Stop ringing at
  // index 5.
  auto menu = feed.current();
  EXPECT_EQ(menu[2].items[2].id, "clip:d3");
  EXPECT_EQ(menu[2].items[2].label, "Renamed  \u25CF");
  EXPECT_EQ(menu[5].id, "stopring");
}

// Only the exact ids "quit" and "show" map to their actions. Every other id, including "stopring",
// near misses and the empty string, maps to send_item.
TEST(TrayMenu, ActionsByWholeId) {
  EXPECT_EQ(app::tray_action_for("quit"), app::TrayAction::quit);
  EXPECT_EQ(app::tray_action_for("show"), app::TrayAction::show);
  for (const char* id : {"stopring", "clip:quit", "Quit", "quit ", "showx", "", "ring:1"}) {
    EXPECT_EQ(app::tray_action_for(id), app::TrayAction::send_item) << id;
  }
}

}  // namespace
