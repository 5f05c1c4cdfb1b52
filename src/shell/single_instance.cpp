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

}  // namespace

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
  if (!g_application_get_is_remote(app)) return true;  // kept for the life of the process

  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(app);
  return false;
}

}  // namespace shell
