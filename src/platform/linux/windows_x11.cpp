#include "platform/linux/windows_x11.h"

#include <xcb/xcb.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

class Connection {
 public:
  Connection() {
    if (is_wayland_session()) return;
    int screen_no = 0;
    for (int i = 0; i < X_CONNECT_TRIES; ++i) {
      if (i) {
        xcb_disconnect(c_);
        pause_before_reconnect();
      }
      c_ = xcb_connect(nullptr, &screen_no);
      if (!xcb_connection_has_error(c_)) break;
    }
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; it.rem && i < screen_no; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
  }
  ~Connection() {
    if (c_) xcb_disconnect(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return c_ && !xcb_connection_has_error(c_) && root_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c_, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  // The 32-bit values of a property; empty when absent or of another format.
  std::vector<uint32_t> values(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    std::vector<uint32_t> out;
    if (prop == XCB_ATOM_NONE) return out;
    auto cookie = xcb_get_property(c_, 0, w, prop, type, 0, 4096);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c_, cookie, nullptr);
    if (r && r->format == 32) {
      auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }

  // Whether a text property (of any type) has at least one byte.
  bool has_text(xcb_window_t w, xcb_atom_t prop) {
    if (prop == XCB_ATOM_NONE) return false;
    auto cookie = xcb_get_property(c_, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c_, cookie, nullptr);
    bool has = r && xcb_get_property_value_length(r) > 0;
    std::free(r);
    return has;
  }

  std::optional<std::int64_t> pid_of(xcb_window_t w) {
    auto pid = values(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (pid.empty() || pid[0] == 0) return std::nullopt;
    return static_cast<std::int64_t>(pid[0]);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace

void pause_before_reconnect() {
  timespec pause{0, 50'000'000};
  nanosleep(&pause, nullptr);
}

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

bool X11Windows::can_list_windows() { return Connection().ok(); }

std::vector<std::int64_t> X11Windows::window_process_ids() {
  std::vector<std::int64_t> pids;
  Connection c;
  if (!c.ok()) return pids;
  xcb_atom_t net_name = c.atom("_NET_WM_NAME");
  for (uint32_t w : c.values(c.root(), c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    // Dialogs belong to another window; untitled windows are not apps' own.
    if (!c.values(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) continue;
    if (!c.has_text(w, net_name) && !c.has_text(w, XCB_ATOM_WM_NAME)) continue;
    if (auto pid = c.pid_of(w)) pids.push_back(*pid);
  }
  return pids;
}

std::optional<std::int64_t> X11Windows::active_window_process_id() {
  Connection c;
  if (!c.ok()) return std::nullopt;
  auto active = c.values(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  return c.pid_of(active[0]);
}

}  // namespace platform
