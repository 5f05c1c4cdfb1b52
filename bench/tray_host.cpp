// A tray host for the benchmarks, on the session bus: a StatusNotifierWatcher
// with one host registered with it (this program, under
// org.kde.StatusNotifierHost-<pid>). It shows nothing; it only lets a program
// see that its icon would be shown.
//
// Prints "ready" once it owns both names, then "item SERVICE" for each icon
// that registers. Ends on SIGTERM or SIGINT.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The well-known watcher name and object path, used both to register the object and as the source
// of its signals.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// The state shared by all callbacks through their user-data pointer. It lives on main's stack for
// the whole loop. `names_owned` counts the acquired bus names; "ready" waits for both.
struct Tray {
  GMainLoop* loop = nullptr;
  std::vector<std::string> items;  // "<bus name><object path>"
  std::vector<std::string> hosts;
  int names_owned = 0;
};

// Broadcasts a signal with no destination, from the watcher's path and interface. `args` may be
// nullptr for a signal without arguments.
void emit(GDBusConnection* bus, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcher, signal, args, nullptr);
}

// An item names its bus name or its object path (on the caller's name).
std::string item_of(const gchar* sender, const std::string& arg) {
  // For example, sender ":1.5" with arg "/icon" gives ":1.5/icon"; arg "x.y" gives
  // "x.y/StatusNotifierItem".
  if (!arg.empty() && arg[0] == '/') return sender + arg;
  return arg + "/StatusNotifierItem";
}

// Both methods take one string. Any method other than RegisterStatusNotifierItem is taken as a
// host registration. Repeated registrations are appended again, not merged, and every call gets an
// empty reply.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
             gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const gchar* arg = nullptr;
  // "&s" borrows the string from params, so nothing is freed here.
  g_variant_get(params, "(&s)", &arg);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    std::string item = item_of(sender, arg);
    tray->items.push_back(item);
    emit(bus, "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()));
    std::printf("item %s\n", item.c_str());
    std::fflush(stdout);
  } else {
    tray->hosts.emplace_back(arg);
    emit(bus, "StatusNotifierHostRegistered", nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any property other than the two named ones gets the registered item list as a string array.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                 const gchar* property, GError**, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(!tray->hosts.empty());
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : tray->items) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

// The host's own name goes into `hosts`, so IsStatusNotifierHostRegistered turns true. "ready" is
// printed once, on the second name, and flushed because a reader waits on the pipe.
void on_name_acquired(GDBusConnection*, const gchar* name, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (g_str_has_prefix(name, "org.kde.StatusNotifierHost-")) tray->hosts.emplace_back(name);
  if (++tray->names_owned < 2) return;
  std::printf("ready\n");
  std::fflush(stdout);
}

// Not getting either name ends the program with status 1, so a reader never sees "ready".
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "tray host: couldn't own %s\n", name);
  std::exit(1);
}

// Removes itself after one signal. Quitting the loop lets main free the node and the bus.
gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Tray*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "tray host: no session bus: %s\n", err->message);
    return 1;
  }
  Tray tray;
  tray.loop = g_main_loop_new(nullptr, FALSE);
  gchar* xml = nullptr;
  // WATCHER_XML is the path of the interface description; only its first interface is registered.
  if (!g_file_get_contents(WATCHER_XML, &xml, nullptr, nullptr)) {
    std::fprintf(stderr, "tray host: can't read %s\n", WATCHER_XML);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &err);
  g_free(xml);
  if (!node) {
    std::fprintf(stderr, "tray host: %s\n", err->message);
    return 1;
  }
  // No set-property handler, so every property is read-only.
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is registered before the names are requested, so a call that arrives as soon as a
  // name is owned finds it.
  if (!g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0], &vtable, &tray,
                                         nullptr, &err)) {
    std::fprintf(stderr, "tray host: %s\n", err->message);
    return 1;
  }
  const std::string host = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
  for (const std::string& name : {std::string(kWatcher), host})
    g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                 on_name_lost, &tray, nullptr);
  // Signals are delivered through the main loop, so on_signal runs as an ordinary callback rather
  // than in signal context.
  g_unix_signal_add(SIGTERM, on_signal, &tray);
  g_unix_signal_add(SIGINT, on_signal, &tray);
  g_main_loop_run(tray.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
