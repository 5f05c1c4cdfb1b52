/*
 * Opens a new session-bus connection from the bus address, authenticating as a client and
 * registering with the bus, then turns off exit-on-close.
 */
#include "platform/linux/session_bus.h"

namespace platform {

GDBusConnection* open_private_session_bus(GCancellable* cancellable, GError** error) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, error);
  if (!address) return nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, error);
  // The address is freed whether or not the connection opened.
  g_free(address);
  if (conn) g_dbus_connection_set_exit_on_close(conn, FALSE);
  return conn;
}

}  // namespace platform
