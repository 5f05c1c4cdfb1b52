/*
 * Locks the screen by sending Lock to each way in LOCK_WAYS in turn. After each accepted request
 * it polls the lock state until confirm_wait_, and stops at the first way after which the screen
 * reads locked. Three sources give the state: logind's LockedHint on the system bus, and GetActive
 * on the GNOME and freedesktop screen savers on the session bus. lock_screen polls all three
 * directly, while is_locked goes through a FirstAnswer built from the same three.
 */
#include "platform/linux/screen_lock_linux.h"

#include <thread>

#include "platform/linux/dbus_call.h"

namespace platform {
namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/auto";
constexpr const char* SESSION_IFACE = "org.freedesktop.login1.Session";
constexpr const char* SAVER = "org.freedesktop.ScreenSaver";
constexpr std::chrono::milliseconds LOCK_POLL{100};

// A service that takes a request to lock the screen.
struct LockWay {
  GBusType bus;
  const char* dest;
  const char* path;
  const char* iface;
};

// Tried in this order; the same ScreenSaver service is tried at two object paths.
constexpr LockWay LOCK_WAYS[] = {
    {G_BUS_TYPE_SYSTEM, LOGIND, SESSION_PATH, SESSION_IFACE},
    {G_BUS_TYPE_SESSION, SAVER, "/org/freedesktop/ScreenSaver", SAVER},
    {G_BUS_TYPE_SESSION, SAVER, "/ScreenSaver", SAVER},
};

bool call_ok(const LockWay& way, std::string& error) {
  // The call passes no arguments; each failure overwrites `error`, so after the loop it holds the
  // last failed way's text.
  GVariant* r = dbus_call(way.bus, way.dest, way.path, way.iface, "Lock", nullptr, nullptr, &error);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

std::optional<bool> get_active(const char* dest, const char* path, const char* iface) {
  // A null reply gives nullopt, which said_locked treats as no answer.
  GVariant* r = dbus_call(G_BUS_TYPE_SESSION, dest, path, iface, "GetActive", nullptr, "(b)");
  if (!r) return std::nullopt;
  gboolean active = FALSE;
  g_variant_get(r, "(b)", &active);
  g_variant_unref(r);
  return active != FALSE;
}

std::optional<bool> gnome_active() {
  return get_active("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver");
}

std::optional<bool> saver_active() { return get_active(SAVER, "/org/freedesktop/ScreenSaver", SAVER); }

std::optional<bool> logind_locked() {
  GVariant* v = dbus_property(G_BUS_TYPE_SYSTEM, LOGIND, SESSION_PATH, SESSION_IFACE, "LockedHint");
  if (!v) return std::nullopt;
  std::optional<bool> locked;
  // A property that isn't boolean gives nullopt, the same as no answer.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  return locked;
}

// Whether some source says the screen is locked now.
bool said_locked() {
  // Comparing an optional with true is false for nullopt, so a silent source never blocks the
  // others; any one source saying locked is enough.
  for (auto source : {logind_locked, gnome_active, saver_active})
    if (source() == true) return true;
  return false;
}

}  // namespace

bool LinuxScreenLock::locked_within(std::chrono::milliseconds wait) {
  // The state is checked at least once, even with a zero wait, then every LOCK_POLL; the total can
  // pass `wait` by one poll plus the time of the D-Bus calls.
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (said_locked()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

base::Status LinuxScreenLock::lock_screen() {
  std::string error;
  bool taken = false;
  for (const LockWay& way : LOCK_WAYS) {
    // A way that accepts the request but doesn't lock within confirm_wait_ moves on to the next
    // way, each with its own full wait.
    if (!call_ok(way, error)) continue;
    // Taking the request is not locking: a session without a locker takes it too.
    if (locked_within(confirm_wait_)) return base::Status::success();
    taken = true;
  }
  // If any way accepted, this message wins even when later ways failed; otherwise `error` holds
  // the last failure.
  if (taken) return base::error("Couldn't lock the screen: the desktop took the request, but the screen didn't lock");
  return base::error("Couldn't lock the screen: " + error);
}

LinuxScreenLock::LinuxScreenLock(std::chrono::milliseconds confirm_wait)
    : confirm_wait_(confirm_wait), locked_({logind_locked, gnome_active, saver_active}, SOURCES_QUIET_TIME) {}

std::optional<bool> LinuxScreenLock::is_locked() { return locked_.ask(); }

}  // namespace platform
