/*
 * Finds the process ids behind an X11 desktop's application windows and behind its active window,
 * over one XCB connection that is kept open. Every query runs inside X11Connection::run, which
 * holds the lock and opens the connection when needed. Opening is skipped on Wayland, retried a
 * few times, and paused after a failure; run reruns the query once if the connection broke.
 * Queries send all their requests before collecting any reply. owner_pids maps windows to pids
 * through X-Resource, or through _NET_WM_PID for windows from this host. Atoms are cached per
 * connection and dropped on close.
 */
#include "platform/linux/windows_x11.h"

#include <time.h>
#include <unistd.h>
#include <xcb/res.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// A property's reply, freed when it goes; null when the window is gone.
struct PropertyReply {
  // An error is freed at once; r stays null, which values() and has_bytes() treat as no property.
  explicit PropertyReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    r = xcb_get_property_reply(c, cookie, &error);
    std::free(error);
  }
  ~PropertyReply() { std::free(r); }
  PropertyReply(const PropertyReply&) = delete;
  PropertyReply& operator=(const PropertyReply&) = delete;

  // Only format-32 properties are read; the length is in bytes, so 8 bytes give two values.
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

// Sends the request without waiting for it; delete 0 keeps the property, the offset is 0, and
// words is the length in 32-bit units.
xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                       uint32_t words) {
  return xcb_get_property(c, 0, w, prop, type, 0, words);
}

// A pid of zero counts as none.
std::optional<std::int64_t> pid_value(const std::vector<uint32_t>& pid) {
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return static_cast<std::int64_t>(pid[0]);
}

// The host name as WM_CLIENT_MACHINE gives it.
std::string host_name() {
  // One byte is held back so the name stays terminated even when gethostname cuts it short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The owners of windows: the process of each one's client as the X server
// knows it (X-Resource), which a sandbox cannot hide. Without that extension,
// _NET_WM_PID when the window says it comes from this machine.
std::vector<std::optional<std::int64_t>> owner_pids(X11Connection::Link& x, const std::vector<uint32_t>& windows) {
  // Whether the extension is present decides the path for every window of this call.
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(x.c, &xcb_res_id);
  bool server_knows = res && res->present;
  // _NET_WM_PID is looked up only for the fallback path. If that atom does not exist, no window
  // can carry it, and every entry stays empty.
  xcb_atom_t pid_atom = server_knows ? xcb_atom_t{XCB_ATOM_NONE} : x.atom("_NET_WM_PID");
  struct Asks {
    xcb_res_query_client_ids_cookie_t client{};
    xcb_get_property_cookie_t pid{}, machine{};
  };
  std::vector<Asks> asks(windows.size());
  // Requests for all windows go out before any reply is awaited, so the round trips overlap.
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (server_knows) {
      xcb_res_client_id_spec_t spec{windows[i], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      asks[i].client = xcb_res_query_client_ids(x.c, 1, &spec);
    } else if (pid_atom != XCB_ATOM_NONE) {
      asks[i].pid = ask_property(x.c, windows[i], pid_atom, XCB_ATOM_CARDINAL, 1);
      asks[i].machine = ask_property(x.c, windows[i], XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 64);
    }
  }
  std::vector<std::optional<std::int64_t>> out(windows.size());
  if (!server_knows && pid_atom == XCB_ATOM_NONE) return out;
  // Without the extension a window counts only when its WM_CLIENT_MACHINE equals this host name;
  // an empty host name matches nothing.
  std::string host = server_knows ? std::string() : host_name();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (server_knows) {
      xcb_generic_error_t* error = nullptr;
      xcb_res_query_client_ids_reply_t* r = xcb_res_query_client_ids_reply(x.c, asks[i].client, &error);
      std::free(error);
      if (!r) continue;
      // A reply can hold several ids. Only values tagged with the local-client-pid mask and at
      // least four bytes long are read, and a later one overwrites an earlier one.
      for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
          std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
          if (pid != 0) out[i] = static_cast<std::int64_t>(pid);
        }
      std::free(r);
    } else {
      // Both replies are collected even when the pid goes unused, so no reply is left pending on
      // the connection.
      PropertyReply pid(x.c, asks[i].pid), machine(x.c, asks[i].machine);
      std::string_view from;
      if (machine.has_bytes())
        from = std::string_view(static_cast<const char*>(xcb_get_property_value(machine.r)),
                                static_cast<std::size_t>(xcb_get_property_value_length(machine.r)));
      // For example, WM_CLIENT_MACHINE "box" on host "box" with a pid property of 4321 gives 4321;
      // any other machine name leaves the entry empty.
      if (!host.empty() && from == host) out[i] = pid_value(pid.values());
    }
  }
  return out;
}

}  // namespace

xcb_atom_t X11Connection::Link::atom(const std::string& name) {
  // Cached atoms are reused. The lookup passes only_if_exists=1, so no atom is created on the
  // server.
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
  // NONE means the atom does not exist yet, so no window can hold the property.
  if (prop == XCB_ATOM_NONE) return {};
  // Reads up to 4096 32-bit values in one reply.
  return PropertyReply(c, ask_property(c, w, prop, type, 4096)).values();
}

X11Connection::~X11Connection() { close(); }

// Returns true at once when already open. During the pause after a failure, calls return false
// without trying.
bool X11Connection::open() {
  if (link_.c) return true;
  auto now = std::chrono::steady_clock::now();
  if (now < next_open_) return false;
  if (!is_wayland_session()) {
    int screen_no = 0;
    xcb_connection_t* c = nullptr;
    // xcb_connect returns a connection object even on error, so each retry frees the failed one
    // before pausing and trying again.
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
      // Walks to the screen number that the display name chose; a number past the end of the
      // screen list leaves rem at 0, and the open fails.
      for (int i = 0; it.rem && i < screen_no; ++i) xcb_screen_next(&it);
    }
    if (!xcb_connection_has_error(c) && it.rem) {
      link_.c = c;
      link_.root = it.data->root;
      return true;
    }
    xcb_disconnect(c);
  }
  // A Wayland session and a failed open both set the pause, so neither is tried again for
  // X_REOPEN_PAUSE.
  next_open_ = now + X_REOPEN_PAUSE;
  return false;
}

void X11Connection::close() {
  if (link_.c) xcb_disconnect(link_.c);
  link_.c = nullptr;
  link_.root = 0;
  // Atoms belong to one connection, so the cache goes with it.
  link_.atoms_.clear();
}

// Frees the events queued on the connection so they do not pile up; run() calls it after each
// successful use.
void X11Connection::drop_events() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(link_.c)) std::free(e);
}

// Locks because run() may be closing or replacing the link at the same time.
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
  // Either sign is enough: a session type of wayland, or a non-empty WAYLAND_DISPLAY.
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

bool X11Windows::can_list_windows() {
  // True when a connection is open or could be opened; the empty use runs only on an open link.
  return x_.run([](X11Connection::Link&) { return true; }).has_value();
}

std::vector<std::int64_t> X11Windows::window_process_ids() {
  auto pids = x_.run([](X11Connection::Link& x) {
    std::vector<std::int64_t> out;
    // Empty when the window manager sets no client list.
    auto windows = x.values(x.root, x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (windows.empty()) return out;
    xcb_atom_t net_name = x.atom("_NET_WM_NAME");
    // Every question goes out before the first answer is awaited.
    struct Asks {
      xcb_get_property_cookie_t owner, net_title, title;
    };
    std::vector<Asks> asks;
    asks.reserve(windows.size());
    // For each window: its WM_TRANSIENT_FOR, and a one-word read of each title property, which is
    // enough for has_bytes to tell whether a title exists.
    for (uint32_t w : windows)
      asks.push_back({ask_property(x.c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1),
                      ask_property(x.c, w, net_name, XCB_GET_PROPERTY_TYPE_ANY, 1),
                      ask_property(x.c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1)});
    std::vector<uint32_t> apps;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      // Dialogs belong to another window; untitled windows are not apps' own.
      PropertyReply owner(x.c, asks[i].owner), net_title(x.c, asks[i].net_title), title(x.c, asks[i].title);
      if (owner.values().empty() && (net_title.has_bytes() || title.has_bytes())) apps.push_back(windows[i]);
    }
    // Windows whose pid cannot be found are dropped, so the result can be shorter than apps;
    // several windows of one process each add its pid.
    for (const auto& id : owner_pids(x, apps))
      if (id) out.push_back(*id);
    return out;
  });
  // Without a connection the list is empty.
  return pids.value_or(std::vector<std::int64_t>{});
}

std::optional<std::int64_t> X11Windows::active_window_process_id() {
  auto pid = x_.run([](X11Connection::Link& x) -> std::optional<std::int64_t> {
    auto active = x.values(x.root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // Window 0 means no window is active.
    if (active.empty() || active[0] == 0) return std::nullopt;
    // The server tells a window's client by its id alone: the window must still be there.
    xcb_generic_error_t* error = nullptr;
    auto* there = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, active[0]), &error);
    std::free(error);
    // An error reply, freed just above, means the window is already gone.
    if (!there) return std::nullopt;
    std::free(there);
    // owner_pids returns one entry for each window, so front() is this window's pid or none.
    return owner_pids(x, {active[0]}).front();
  });
  return pid.value_or(std::nullopt);
}

}  // namespace platform
