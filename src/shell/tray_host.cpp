// Whether the desktop shows the tray icon: a StatusNotifierItem host
// registered with the watcher on the session bus, or an XEmbed tray (the
// owner of _NET_SYSTEM_TRAY_S<screen>) on X11, where AppIndicator falls back
// to an XEmbed icon. Followed as hosts come and go; each change is written to
// standard error.

#include <atomic>
#include <cstdio>
#include <string>

#include "shell/shell_internal.h"

// Last: Xlib defines Status, None and Bool as macros.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kHostProperty[] = "IsStatusNotifierHostRegistered";
// An XEmbed tray has no signal of its own we listen to: its selection is read again this often.
constexpr guint XEMBED_CHECK_SECONDS = 2;

struct TrayHost {
  GDBusConnection* bus = nullptr;
  bool watcher = false;  // the watcher's name has an owner
  bool sni = false;      // and a host is registered with it
  bool xembed = false;
  std::atomic<bool> shown{false};
  bool reported = false;
};

TrayHost g_host;

void update() {
  bool now = (g_host.watcher && g_host.sni) || g_host.xembed;
  bool before = g_host.shown.exchange(now);
  if (g_host.reported && before == now) return;
  g_host.reported = true;
  std::fprintf(stderr, now ? "tray: a tray host shows the icon\n"
                           : "tray: no tray host; closing the window quits\n");
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

gboolean check_xembed(gpointer) {
  g_host.xembed = xembed_tray_present();
  update();
  return G_SOURCE_CONTINUE;
}

void on_host_property(GObject* source, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (!g_host.watcher) {
    // The watcher left meanwhile.
  } else if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_host.sni = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
  } else {
    // A watcher that cannot say comes with its host.
    g_host.sni = true;
  }
  if (reply) g_variant_unref(reply);
  g_clear_error(&err);
  update();
}

void read_host_property() {
  g_dbus_connection_call(g_host.bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcher, kHostProperty),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                         on_host_property, nullptr);
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* signal, GVariant*, gpointer) {
  if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
    g_host.sni = true;
    update();
  } else {
    read_host_property();  // another host may still be there
  }
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  g_host.watcher = true;
  read_host_property();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  g_host.watcher = false;
  g_host.sni = false;
  update();
}

}  // namespace

void watch_tray_host() {
  static bool started = false;
  if (started) return;
  started = true;
  g_host.xembed = xembed_tray_present();
  g_host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (g_host.bus) {
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      g_dbus_connection_signal_subscribe(g_host.bus, nullptr, kWatcher, signal, kWatcherPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal,
                                         nullptr, nullptr);
    }
    g_bus_watch_name_on_connection(g_host.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_watcher_appeared, on_watcher_vanished, nullptr, nullptr);
  } else {
    update();
  }
  g_timeout_add_seconds(XEMBED_CHECK_SECONDS, check_xembed, nullptr);
}

bool tray_host_present() { return g_host.shown.load(); }

bool tray_host_present_main() {
  g_host.xembed = xembed_tray_present();
  update();
  return g_host.shown.load();
}

}  // namespace shell
