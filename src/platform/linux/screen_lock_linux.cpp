#include "platform/linux/screen_lock_linux.h"

#include "platform/linux/dbus_call.h"

namespace platform {
namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/auto";
constexpr const char* SESSION_IFACE = "org.freedesktop.login1.Session";

bool call_ok(GBusType bus, const char* dest, const char* path, const char* iface,
             const char* method, std::string& error) {
  GVariant* r = dbus_call(bus, dest, path, iface, method, nullptr, nullptr, &error);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

std::optional<bool> get_active(const char* dest, const char* path, const char* iface) {
  GVariant* r = dbus_call(G_BUS_TYPE_SESSION, dest, path, iface, "GetActive", nullptr, "(b)");
  if (!r) return std::nullopt;
  gboolean active = FALSE;
  g_variant_get(r, "(b)", &active);
  g_variant_unref(r);
  return active != FALSE;
}

std::optional<bool> logind_locked() {
  GVariant* v = dbus_property(G_BUS_TYPE_SYSTEM, LOGIND, SESSION_PATH, SESSION_IFACE, "LockedHint");
  if (!v) return std::nullopt;
  std::optional<bool> locked;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  return locked;
}

}  // namespace

base::Status LinuxScreenLock::lock_screen() {
  std::string error;
  if (call_ok(G_BUS_TYPE_SYSTEM, LOGIND, SESSION_PATH, SESSION_IFACE, "Lock", error))
    return base::Status::success();
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"})
    if (call_ok(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", path,
                "org.freedesktop.ScreenSaver", "Lock", error))
      return base::Status::success();
  return base::error("Couldn't lock the screen: " + error);
}

LinuxScreenLock::LinuxScreenLock()
    : locked_({logind_locked,
               [] { return get_active("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"); },
               [] {
                 return get_active("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver");
               }},
              SOURCES_QUIET_TIME) {}

std::optional<bool> LinuxScreenLock::is_locked() { return locked_.ask(); }

}  // namespace platform
