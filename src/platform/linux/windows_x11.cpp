#include "platform/linux/windows_x11.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// A property's reply, freed when it goes; null when the window is gone.
struct PropertyReply {
  explicit PropertyReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    r = xcb_get_property_reply(c, cookie, &error);
    std::free(error);
  }
  ~PropertyReply() { std::free(r); }
  PropertyReply(const PropertyReply&) = delete;
  PropertyReply& operator=(const PropertyReply&) = delete;

  std::vector<uint32_t> values() const {
    std::vector<uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    return out;
  }
  bool has_bytes() const { return r && xcb_get_property_value_length(r) > 0; }

  xcb_get_property_reply_t* r = nullptr;
};

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                       uint32_t words) {
  return xcb_get_property(c, 0, w, prop, type, 0, words);
}

std::optional<std::int64_t> pid_value(const std::vector<uint32_t>& pid) {
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return static_cast<std::int64_t>(pid[0]);
}

}  // namespace

xcb_atom_t X11Connection::Link::atom(const std::string& name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  xcb_generic_error_t* error = nullptr;
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, &error);
  std::free(error);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  // An atom nobody created yet is asked again next time.
  if (a != XCB_ATOM_NONE) atoms_.emplace(name, a);
  return a;
}

std::vector<uint32_t> X11Connection::Link::values(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return {};
  return PropertyReply(c, ask_property(c, w, prop, type, 4096)).values();
}

X11Connection::~X11Connection() { close(); }

bool X11Connection::open() {
  if (link_.c) return true;
  auto now = std::chrono::steady_clock::now();
  if (now < next_open_) return false;
  if (!is_wayland_session()) {
    int screen_no = 0;
    xcb_connection_t* c = nullptr;
    for (int i = 0; i < X_CONNECT_TRIES; ++i) {
      if (i) {
        xcb_disconnect(c);
        pause_before_reconnect();
      }
      c = xcb_connect(nullptr, &screen_no);
      if (!xcb_connection_has_error(c)) break;
    }
    xcb_screen_iterator_t it{};
    if (!xcb_connection_has_error(c)) {
      it = xcb_setup_roots_iterator(xcb_get_setup(c));
      for (int i = 0; it.rem && i < screen_no; ++i) xcb_screen_next(&it);
    }
    if (!xcb_connection_has_error(c) && it.rem) {
      link_.c = c;
      link_.root = it.data->root;
      return true;
    }
    xcb_disconnect(c);
  }
  next_open_ = now + X_REOPEN_PAUSE;
  return false;
}

void X11Connection::close() {
  if (link_.c) xcb_disconnect(link_.c);
  link_.c = nullptr;
  link_.root = 0;
  link_.atoms_.clear();
}

void X11Connection::drop_events() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(link_.c)) std::free(e);
}

uint32_t X11Connection::resource_base() {
  std::lock_guard<std::mutex> l(mutex_);
  return link_.c ? xcb_get_setup(link_.c)->resource_id_base : 0;
}

void pause_before_reconnect() {
  timespec pause{0, 50'000'000};
  nanosleep(&pause, nullptr);
}

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

bool X11Windows::can_list_windows() {
  return x_.run([](X11Connection::Link&) { return true; }).has_value();
}

std::vector<std::int64_t> X11Windows::window_process_ids() {
  auto pids = x_.run([](X11Connection::Link& x) {
    std::vector<std::int64_t> out;
    auto windows = x.values(x.root, x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    xcb_atom_t net_name = x.atom("_NET_WM_NAME");
    xcb_atom_t pid_atom = x.atom("_NET_WM_PID");
    if (windows.empty() || pid_atom == XCB_ATOM_NONE) return out;
    // Every question goes out before the first answer is awaited.
    struct Asks {
      xcb_get_property_cookie_t owner, net_title, title, pid;
    };
    std::vector<Asks> asks;
    asks.reserve(windows.size());
    for (uint32_t w : windows)
      asks.push_back({ask_property(x.c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1),
                      ask_property(x.c, w, net_name, XCB_GET_PROPERTY_TYPE_ANY, 1),
                      ask_property(x.c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1),
                      ask_property(x.c, w, pid_atom, XCB_ATOM_CARDINAL, 1)});
    for (const auto& a : asks) {
      // Dialogs belong to another window; untitled windows are not apps' own.
      PropertyReply owner(x.c, a.owner), net_title(x.c, a.net_title), title(x.c, a.title), pid(x.c, a.pid);
      bool titled = net_title.has_bytes() || title.has_bytes();
      auto id = pid_value(pid.values());
      if (owner.values().empty() && titled && id) out.push_back(*id);
    }
    return out;
  });
  return pids.value_or(std::vector<std::int64_t>{});
}

std::optional<std::int64_t> X11Windows::active_window_process_id() {
  auto pid = x_.run([](X11Connection::Link& x) -> std::optional<std::int64_t> {
    auto active = x.values(x.root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.empty() || active[0] == 0) return std::nullopt;
    return pid_value(x.values(active[0], x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL));
  });
  return pid.value_or(std::nullopt);
}

}  // namespace platform
