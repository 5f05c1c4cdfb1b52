#pragma once
// A connection of our own to the session bus, apart from GIO's shared one, so
// that a facility's signals are dispatched on its own thread's main context.

#include <gio/gio.h>

namespace platform {

// A new connection that does not end the process when the bus goes away, or
// null with `error` set. The caller owns the reference.
GDBusConnection* open_private_session_bus(GCancellable* cancellable, GError** error);

}  // namespace platform
