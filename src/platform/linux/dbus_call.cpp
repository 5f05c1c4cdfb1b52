#include "platform/linux/dbus_call.h"

namespace platform {

GVariant* dbus_call(GBusType bus_type, const char* dest, const char* path, const char* iface,
                    const char* method, GVariant* params, const char* reply_type,
                    std::string* error) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(bus_type, nullptr, &err);
  GVariant* reply = nullptr;
  if (bus) {
    reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, params,
                                        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, DBUS_CALL_TIMEOUT_MS,
                                        nullptr, &err);
    g_object_unref(bus);
  } else if (params) {
    g_variant_unref(g_variant_ref_sink(params));
  }
  if (!reply && error) *error = err && err->message ? err->message : "no answer";
  g_clear_error(&err);
  return reply;
}

GVariant* dbus_property(GBusType bus, const char* dest, const char* path, const char* iface,
                        const char* name) {
  GVariant* reply = dbus_call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", iface, name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace platform
