#include "platform/linux/idle_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>

#include "platform/linux/dbus_call.h"
#include "platform/linux/windows_x11.h"

namespace platform {
namespace {

std::optional<std::uint64_t> x11_idle_ms() {
  if (is_wayland_session()) return std::nullopt;
  Display* d = XOpenDisplay(nullptr);
  for (int i = 1; !d && i < X_CONNECT_TRIES; ++i) {
    pause_before_reconnect();
    d = XOpenDisplay(nullptr);
  }
  if (!d) return std::nullopt;
  std::optional<std::uint64_t> out;
  int event_base, error_base;
  if (XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info && XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) out = info->idle;
    if (info) XFree(info);
  }
  XCloseDisplay(d);
  return out;
}

std::optional<std::uint64_t> mutter_idle_ms() {
  GVariant* r = dbus_call(G_BUS_TYPE_SESSION, "org.gnome.Mutter.IdleMonitor",
                          "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                          "GetIdletime", nullptr, "(t)");
  if (!r) return std::nullopt;
  guint64 ms = 0;
  g_variant_get(r, "(t)", &ms);
  g_variant_unref(r);
  return ms;
}

std::optional<std::uint64_t> screensaver_idle_ms() {
  GVariant* r = dbus_call(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver",
                          "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                          "GetSessionIdleTime", nullptr, "(u)");
  if (!r) return std::nullopt;
  guint32 seconds = 0;
  g_variant_get(r, "(u)", &seconds);
  g_variant_unref(r);
  return static_cast<std::uint64_t>(seconds) * 1000;
}

std::optional<std::uint64_t> logind_idle_ms() {
  constexpr const char* LOGIND = "org.freedesktop.login1";
  constexpr const char* PATH = "/org/freedesktop/login1/session/auto";
  constexpr const char* IFACE = "org.freedesktop.login1.Session";
  GVariant* hint = dbus_property(G_BUS_TYPE_SYSTEM, LOGIND, PATH, IFACE, "IdleHint");
  if (!hint) return std::nullopt;
  bool idle = g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(hint);
  g_variant_unref(hint);
  if (!idle) return 0;
  GVariant* since = dbus_property(G_BUS_TYPE_SYSTEM, LOGIND, PATH, IFACE, "IdleSinceHintMonotonic");
  if (!since) return std::nullopt;
  guint64 us = g_variant_is_of_type(since, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(since) : 0;
  g_variant_unref(since);
  auto now_us = static_cast<guint64>(g_get_monotonic_time());
  if (us == 0 || us > now_us) return std::nullopt;
  return (now_us - us) / 1000;
}

std::optional<std::uint64_t> idle_ms() {
  if (auto ms = x11_idle_ms()) return ms;
  if (auto ms = mutter_idle_ms()) return ms;
  if (auto ms = screensaver_idle_ms()) return ms;
  return logind_idle_ms();
}

}  // namespace

bool LinuxIdleTime::can_read_idle() { return idle_ms().has_value(); }

std::optional<std::uint64_t> LinuxIdleTime::idle_seconds() {
  auto ms = idle_ms();
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace platform
