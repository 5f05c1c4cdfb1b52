// Whether the desktop shows the tray icon, through what AppIndicator uses:
// while the icon is registered with a StatusNotifierWatcher, a host registered
// with that watcher; while there is no watcher, an XEmbed tray that holds the
// icon AppIndicator falls back to. With a watcher the library never falls
// back, so an XEmbed tray then shows nothing. Followed as hosts come and go;
// each change is written to standard error.

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "shell/shell_internal.h"

namespace shell {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kHostProperty[] = "IsStatusNotifierHostRegistered";

struct TrayHost {
  GDBusConnection* bus = nullptr;
  bool watcher_known = false;  // the name watch has answered once
  bool watcher = false;        // the watcher's name has an owner
  bool sni = false;            // and a host is registered with it
  bool sni_known = false;      // that watcher has said whether it has a host
  bool registered = false;     // the icon is registered with the watcher
  bool embedded = false;       // an XEmbed tray holds the fallback icon
  std::atomic<bool> shown{false};
  std::optional<bool> written;  // what standard error was told last
};

TrayHost g_host;

bool icon_shown() { return (g_host.registered && g_host.watcher && g_host.sni) || g_host.embedded; }

// Whether what shows the icon is known: always without a bus (nothing does);
// with one, once the watcher is known, has said whether it has a host, and
// the icon is registered with it exactly while it has an owner.
bool settled() {
  if (!g_host.bus) return true;
  return g_host.watcher_known && g_host.watcher == g_host.registered &&
         (!g_host.watcher || g_host.sni_known);
}

void update() {
  bool now = icon_shown();
  g_host.shown = now;
  if (!settled() || g_host.written == now) return;
  g_host.written = now;
  std::fprintf(stderr, now ? "tray: a tray host shows the icon\n"
                           : "tray: no tray host; closing the window quits\n");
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
    g_host.sni_known = true;
    g_variant_unref(value);
  } else {
    // A watcher that cannot say comes with its host.
    g_host.sni = true;
    g_host.sni_known = true;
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
    g_host.sni_known = true;
    update();
  } else {
    read_host_property();  // another host may still be there
  }
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  g_host.watcher_known = true;
  g_host.watcher = true;
  g_host.sni_known = false;
  read_host_property();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) {
  g_host.watcher_known = true;
  g_host.watcher = false;
  g_host.sni = false;
  update();
}

}  // namespace

void watch_tray_host() {
  static bool started = false;
  if (started) return;
  started = true;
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
}

void set_tray_registered_main(bool registered) {
  g_host.registered = registered;
  update();
}

void set_tray_embedded_main(bool embedded) {
  g_host.embedded = embedded;
  update();
}

bool tray_host_present() { return g_host.shown.load(); }

}  // namespace shell
