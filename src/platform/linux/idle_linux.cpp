#include "platform/linux/idle_linux.h"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstdlib>

#include "platform/linux/dbus_call.h"
#include "platform/linux/windows_x11.h"

namespace platform {
namespace {

// The screen-saver extension's QueryInfo (request 1) asked on a kept
// connection: its reply carries the milliseconds since the last input.
xcb_extension_t screensaver_extension = {"MIT-SCREEN-SAVER", 0};
constexpr uint8_t SCREENSAVER_QUERY_INFO = 1;

struct QueryInfoRequest {
  uint8_t major_opcode;
  uint8_t minor_opcode;
  uint16_t length;
  uint32_t drawable;
};

struct QueryInfoReply {
  uint8_t response_type;
  uint8_t state;
  uint16_t sequence;
  uint32_t length;
  uint32_t saver_window;
  uint32_t ms_until_server;
  uint32_t ms_since_user_input;
  uint32_t event_mask;
  uint8_t kind;
  uint8_t pad[7];
};

std::optional<std::uint64_t> x11_idle_ms(X11Connection::Link& x) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.c, &screensaver_extension);
  if (!ext || !ext->present) return std::nullopt;
  QueryInfoRequest out{0, 0, 0, x.root};
  iovec parts[4];
  parts[2].iov_base = &out;
  parts[2].iov_len = sizeof out;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  xcb_protocol_request_t request{2, &screensaver_extension, SCREENSAVER_QUERY_INFO, 0};
  unsigned int sequence = xcb_send_request(x.c, XCB_REQUEST_CHECKED, parts + 2, &request);
  xcb_generic_error_t* error = nullptr;
  auto* reply = static_cast<QueryInfoReply*>(xcb_wait_for_reply(x.c, sequence, &error));
  std::free(error);
  if (!reply) return std::nullopt;
  std::uint64_t ms = reply->ms_since_user_input;
  std::free(reply);
  return ms;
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

}  // namespace

LinuxIdleTime::LinuxIdleTime()
    : x_(std::make_shared<X11Connection>()),
      idle_ms_({[x = x_] { return x->run(x11_idle_ms).value_or(std::nullopt); }, mutter_idle_ms,
                screensaver_idle_ms, logind_idle_ms},
               SOURCES_QUIET_TIME) {}

bool LinuxIdleTime::can_read_idle() { return idle_ms_.ask().has_value(); }

std::optional<std::uint64_t> LinuxIdleTime::idle_seconds() {
  auto ms = idle_ms_.ask();
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace platform
