#include "app/tray_menu.h"

#include <gtest/gtest.h>

namespace {

using app::TrayItem;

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

TEST(TrayMenu, StopRingingOnlyWhileRinging) {
  auto ringing = app::build_tray_menu({}, true);
  ASSERT_EQ(ringing.size(), 8u);
  EXPECT_EQ(ringing[5].id, "stopring");
  EXPECT_EQ(ringing[5].label, "Stop ringing");
  EXPECT_EQ(ringing[6].kind, TrayItem::Kind::separator);
  EXPECT_EQ(ringing[7].id, "quit");
  for (const auto& i : app::build_tray_menu({}, false)) EXPECT_NE(i.id, "stopring");
}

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

TEST(TrayMenu, DeviceLabel) {
  EXPECT_EQ(app::device_item_label(dev("1", "Pixel", "phone", true)), "Pixel  \u25CF");
  EXPECT_EQ(app::device_item_label(dev("1", "Pixel", "phone", false)), "Pixel");
  // A web device never gets the online mark.
  EXPECT_EQ(app::device_item_label(dev("1", "Any", "web", true)), "Browser (Send page)");
  EXPECT_EQ(app::device_item_label(dev("1", "Webby", "Web", true)), "Webby  \u25CF");
}

TEST(TrayMenu, ActionsByWholeId) {
  EXPECT_EQ(app::tray_action_for("quit"), app::TrayAction::quit);
  EXPECT_EQ(app::tray_action_for("show"), app::TrayAction::show);
  for (const char* id : {"stopring", "clip:quit", "Quit", "quit ", "showx", "", "ring:1"}) {
    EXPECT_EQ(app::tray_action_for(id), app::TrayAction::send_item) << id;
  }
}

}  // namespace
