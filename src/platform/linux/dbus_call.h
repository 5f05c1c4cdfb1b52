#pragma once
// Short synchronous D-Bus calls with the program's one-second limit.

#include <gio/gio.h>

#include <optional>
#include <string>

namespace platform {

inline constexpr int DBUS_CALL_TIMEOUT_MS = 1000;

// The reply of a method call on the system or session bus, or null with the
// error's text in `error` (when given). The caller unrefs the reply.
GVariant* dbus_call(GBusType bus, const char* dest, const char* path, const char* iface,
                    const char* method, GVariant* params, const char* reply_type,
                    std::string* error = nullptr);

// One property read through org.freedesktop.DBus.Properties.Get; the unboxed
// value (caller unrefs), or null.
GVariant* dbus_property(GBusType bus, const char* dest, const char* path, const char* iface,
                        const char* name);

}  // namespace platform
