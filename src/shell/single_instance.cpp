// One copy of the program per session: the first launch owns the application
// id on the session bus; a later launch asks it to show its window and ends.
// Two copies would each save their own settings over the other's.

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "shell/shell.h"

namespace shell {
namespace {

void on_activate(GApplication*, gpointer) { show_main_window(); }

// The registered copy of this process and its id; kept for its whole life.
GApplication* g_owner = nullptr;
std::string g_owner_id;

bool call_bus_name(const char* method) {
  GDBusConnection* bus = g_owner ? g_application_get_dbus_connection(g_owner) : nullptr;
  if (!bus) return false;
  GVariant* params = std::string_view(method) == "RequestName"
                         ? g_variant_new("(su)", g_owner_id.c_str(), 0u)
                         : g_variant_new("(s)", g_owner_id.c_str());
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params,
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  if (!reply) {
    std::fprintf(stderr, "couldn't %s %s: %s\n", method, g_owner_id.c_str(),
                 err ? err->message : "unknown error");
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

void release_single_instance() { call_bus_name("ReleaseName"); }

void reclaim_single_instance() { call_bus_name("RequestName"); }

bool become_single_instance(std::string_view app_id) {
  std::string id(app_id);
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  GError* err = nullptr;
  if (!g_application_register(app, nullptr, &err)) {
    // Without a session bus there is nobody to ask: run on.
    std::fprintf(stderr, "couldn't register %s on the session bus: %s\n", id.c_str(),
                 err ? err->message : "unknown error");
    g_clear_error(&err);
    return true;
  }
  if (!g_application_get_is_remote(app)) {
    g_owner = app;  // kept for the life of the process
    g_owner_id = id;
    return true;
  }

  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(app);
  return false;
}

}  // namespace shell
