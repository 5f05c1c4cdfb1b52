#pragma once
// Windows of an X11 desktop through the window manager's EWMH properties:
// _NET_CLIENT_LIST (the windows the user can switch to) and _NET_ACTIVE_WINDOW.
// A window's process is its client's as the server knows it (X-Resource);
// _NET_WM_PID, which a sandboxed app fills with its own namespace's id, only
// on a server without that extension. One connection is kept and opened again after the server
// dropped it; errors of windows that went away meanwhile come back as values
// (XCB), never through a process-wide handler. A Wayland session lists nothing.

#include <xcb/xcb.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"

namespace platform {

// A connection to the X server kept for its owner's life. It opens on first
// use; after a failed open it is not tried again for X_REOPEN_PAUSE.
class X11Connection {
 public:
  // What a use of the connection gets: the connection, the default screen's
  // root window and the atoms looked up on this connection.
  class Link {
   public:
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t atom(const std::string& name);
    // The 32-bit values of a property; empty when absent, of another format
    // or when the window is gone.
    std::vector<uint32_t> values(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);

   private:
    friend class X11Connection;
    std::map<std::string, xcb_atom_t> atoms_;
  };

  X11Connection() = default;
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Runs `use` on the open connection, one caller at a time. When the
  // connection broke during the use, it is opened again and `use` runs once
  // more. Without a connection `use` does not run and the answer is empty.
  template <class F>
  auto run(F use) -> std::optional<decltype(use(std::declval<Link&>()))> {
    std::lock_guard<std::mutex> l(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!open()) return std::nullopt;
      auto answer = use(link_);
      if (!xcb_connection_has_error(link_.c)) {
        drop_events();
        return answer;
      }
      close();
    }
    return std::nullopt;
  }

  // The resource id base of the open connection (0 when none): the server
  // knows this client by it.
  uint32_t resource_base();

 private:
  bool open();
  void close();
  void drop_events();

  std::mutex mutex_;
  Link link_;
  std::chrono::steady_clock::time_point next_open_{};
};

class X11Windows : public DesktopWindows {
 public:
  bool can_list_windows() override;
  std::vector<std::int64_t> window_process_ids() override;
  std::optional<std::int64_t> active_window_process_id() override;

  X11Connection& connection() { return x_; }

 private:
  X11Connection x_;
};

// Whether this session is a Wayland one (XDG_SESSION_TYPE or WAYLAND_DISPLAY).
bool is_wayland_session();

// A busy X server refuses some connections (EAGAIN) and takes the next one:
// the openers try three times, 50 ms apart.
inline constexpr int X_CONNECT_TRIES = 3;
void pause_before_reconnect();

// How long a kept connection that could not be opened is left alone.
inline constexpr std::chrono::seconds X_REOPEN_PAUSE{30};

}  // namespace platform
