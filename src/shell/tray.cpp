// The tray icon "main" on Ayatana AppIndicator (a StatusNotifierItem with its
// menu exported over D-Bus). AppIndicator reports no clicks on the icon: the
// host opens the menu, and a secondary activation (middle click) runs "Open
// Vantrel".

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "shell/shell_internal.h"

namespace shell {
namespace {

constexpr const char* ITEM_ID_KEY = "vantrel-item-id";
constexpr const char* ICON_NAME = "vantrel-tray";

struct Tray {
  AppIndicator* indicator = nullptr;
  std::function<app::TrayMenu()> build;
  std::function<void(const std::string&)> on_item;
  app::TrayMenu shown;  // the model of the menu attached now
};

Tray* g_tray = nullptr;

void on_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
  if (!id || !g_tray || !g_tray->on_item) return;
  std::string copy = id;  // the handler may rebuild the menu under this item
  g_tray->on_item(copy);
}

GtkWidget* make_menu(const std::vector<app::TrayItem>& items, GtkWidget** show_item) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& it : items) {
    GtkWidget* w = nullptr;
    switch (it.kind) {
      case app::TrayItem::Kind::separator:
        w = gtk_separator_menu_item_new();
        break;
      case app::TrayItem::Kind::submenu:
        w = gtk_menu_item_new_with_label(it.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), make_menu(it.items, nullptr));
        break;
      case app::TrayItem::Kind::item:
        w = gtk_menu_item_new_with_label(it.label.c_str());
        g_object_set_data_full(G_OBJECT(w), ITEM_ID_KEY, g_strdup(it.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_activate), nullptr);
        if (it.id == "show" && show_item) *show_item = w;
        break;
    }
    gtk_widget_set_sensitive(w, it.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void attach_menu(app::TrayMenu model) {
  GtkWidget* show = nullptr;
  GtkWidget* menu = make_menu(model, &show);
  // The middle-click target is an item of the menu being replaced: let go of
  // it before that menu goes.
  app_indicator_set_secondary_activate_target(g_tray->indicator, nullptr);
  app_indicator_set_menu(g_tray->indicator, GTK_MENU(menu));
  if (show) app_indicator_set_secondary_activate_target(g_tray->indicator, show);
  g_tray->shown = std::move(model);
}

// The folder with the icon's picture: private to this user.
std::filesystem::path icon_dir() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "vantrel-desktop";
}

// Writes the default icon where the tray host can read it; false when it cannot.
bool write_icon(const std::filesystem::path& dir) {
  GdkPixbuf* icon = default_icon_pixbuf();
  if (!icon || !base::create_private_dir(dir)) return false;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr)) return false;
  auto written = base::write_file_atomic(dir / (std::string(ICON_NAME) + ".png"),
                                         std::string_view(buffer, size), 0644);
  g_free(buffer);
  return written.ok();
}

}  // namespace

base::Status create_tray(std::function<app::TrayMenu()> build,
                         std::function<void(const std::string& id)> on_item) {
  if (g_tray) return base::error("the tray icon exists");
  watch_tray_host();
  // AppIndicator asks for the session bus asynchronously and, when the tray
  // host shows up first, makes its proxy before the connection is there. With
  // the bus connected beforehand that race cannot happen. Kept for the process.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)bus;
  auto dir = icon_dir();
  bool have_icon = write_icon(dir);
  auto* tray = new Tray;
  tray->build = std::move(build);
  tray->on_item = std::move(on_item);
  std::string id(app::PACKAGE_NAME);
  tray->indicator =
      have_icon ? app_indicator_new_with_path(id.c_str(), ICON_NAME,
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                              dir.c_str())
                : app_indicator_new(id.c_str(), "application-x-executable",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) {
    delete tray;
    return base::error("the tray icon cannot be created");
  }
  app_indicator_set_title(tray->indicator, std::string(app::PRODUCT_NAME).c_str());
  g_tray = tray;
  attach_menu(g_tray->build());
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return base::Status::success();
}

void set_tray_visible_main(bool visible) {
  if (!g_tray) return;
  app_indicator_set_status(g_tray->indicator,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void rebuild_tray_menu_main() {
  if (!g_tray) return;
  app::TrayMenu model = g_tray->build();
  if (model != g_tray->shown) attach_menu(std::move(model));
}

}  // namespace shell
