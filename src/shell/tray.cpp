// The tray icon "main" on Ayatana AppIndicator (a StatusNotifierItem with its
// menu exported over D-Bus, or an XEmbed icon without a watcher). AppIndicator
// reports no clicks on the icon: the host opens the menu, and a secondary
// activation (middle click) runs "Open Vantrel".

#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "shell/shell_internal.h"

namespace shell {
namespace {

constexpr const char* ITEM_ID_KEY = "vantrel-item-id";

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

void on_connection_changed(AppIndicator*, gboolean connected, gpointer) {
  set_tray_registered_main(connected);
}

// While no StatusNotifierWatcher runs, AppIndicator falls back to a
// GtkStatusIcon, which an XEmbed tray shows. Its own fallback names that icon
// once it is shown, which GTK does by hiding and showing it again, and GDK
// then logs a critical as the tray maps it. This fallback shows the icon once,
// and says whether an XEmbed tray holds it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon: what XEmbed trays show

bool shown_status(AppIndicator* indicator) {
  return app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE;
}

void popup_menu(GtkStatusIcon* icon, AppIndicator* indicator, guint button, guint32 time) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator))
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_icon_activate(GtkStatusIcon* icon, gpointer indicator) {
  popup_menu(icon, APP_INDICATOR(indicator), 1, gtk_get_current_event_time());
}

void on_icon_popup(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
  popup_menu(icon, APP_INDICATOR(indicator), button, time);
}

// A middle click runs "Open Vantrel", as the secondary activation does.
gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  if (event->button != 2 || !g_tray || !g_tray->on_item) return FALSE;
  g_tray->on_item("show");
  return TRUE;
}

void on_icon_embedded(GObject* object, GParamSpec*, gpointer) {
  auto* icon = GTK_STATUS_ICON(object);
  // An icon hidden on purpose (quitting) leaves the tray, which is still there.
  if (gtk_status_icon_get_visible(icon)) set_tray_embedded_main(gtk_status_icon_is_embedded(icon));
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), shown_status(indicator));
}

GtkStatusIcon* make_fallback(AppIndicator* indicator) {
  auto* icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON,
                                            "icon-name", app_indicator_get_icon(indicator),
                                            "title", app_indicator_get_title(indicator),
                                            "visible", shown_status(indicator), nullptr));
  g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_popup), indicator);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_icon_release), nullptr);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_icon_embedded), nullptr);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_new_status), icon);
  return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_func(icon, reinterpret_cast<gpointer>(on_icon_embedded), nullptr);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
  set_tray_embedded_main(false);
}

G_GNUC_END_IGNORE_DEPRECATIONS

// AppIndicator with the fallback above.
GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "VantrelIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* c = static_cast<AppIndicatorClass*>(klass);
        c->fallback = make_fallback;
        c->unfallback = drop_fallback;
      },
      sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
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
  auto* tray = new Tray;
  tray->build = std::move(build);
  tray->on_item = std::move(on_item);
  // The icon the program installs in the hicolor theme, which tray hosts and
  // GTK find on their own search paths: no icon folder of ours.
  tray->indicator = APP_INDICATOR(g_object_new(indicator_type(),
                                               "id", std::string(app::PACKAGE_NAME).c_str(),
                                               "category", "ApplicationStatus",
                                               "icon-name", std::string(app::APP_IDENTIFIER).c_str(),
                                               nullptr));
  if (!tray->indicator) {
    delete tray;
    return base::error("the tray icon cannot be created");
  }
  g_signal_connect(tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), nullptr);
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
