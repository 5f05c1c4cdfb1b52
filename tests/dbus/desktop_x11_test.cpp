// The X11 parts on a virtual display: windows listed through EWMH properties
// (the test plays the window manager and sets them), the active window, the
// idle time of the screen-saver extension, and media keys through XTest.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "eventually.h"
#include "platform/linux/idle_linux.h"
#include "platform/linux/media_control_linux.h"
#include "platform/linux/windows_x11.h"

namespace {

class FakeWindowManager {
 public:
  FakeWindowManager() {
    c_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~FakeWindowManager() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    auto r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }

  // A window with a process id, a title (when given) and an owner (when given).
  xcb_window_t window(std::uint32_t pid, const char* title, xcb_window_t owner = 0) {
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (title)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                          std::strlen(title), title);
    if (owner)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_map_window(c_, w);
    return w;
  }

  void set_clients(std::vector<xcb_window_t> windows, xcb_window_t active) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        windows.size(), windows.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
                        &active);
    xcb_aux_sync();
  }

  void sync() { xcb_aux_sync(); }

  // Whether the server still has the window.
  bool exists(xcb_window_t w) {
    xcb_generic_error_t* error = nullptr;
    auto* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), &error);
    std::free(r);
    std::free(error);
    return r != nullptr;
  }

  // Has the server drop another client's connection, as when it resets.
  void kill_client(uint32_t resource) {
    xcb_kill_client(c_, resource);
    xcb_aux_sync();
  }

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

// One window made by a process of its own (a client of the server apart
// from the test), with the _NET_WM_PID it chooses. The process ends with it.
class ForeignWindow {
 public:
  ForeignWindow(std::uint32_t claimed_pid, const char* title, xcb_window_t owner = 0) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only its own pipe ends: another window's process must not hold that one's open.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != up[1] && fd != down[0]) close(fd);
      FakeWindowManager client;
      std::uint32_t w = client.window(claimed_pid, title, owner);
      client.sync();  // the window is there
      (void)!write(up[1], &w, sizeof w);
      char end;
      (void)!read(down[0], &end, 1);  // until the test closes its end
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    if (read(up[0], &window_, sizeof window_) != sizeof window_) window_ = 0;
    close(up[0]);
  }
  ~ForeignWindow() { end(); }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;

  // Ends the process: the server drops its window with its connection.
  void end() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  xcb_window_t window() const { return window_; }
  std::int64_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  xcb_window_t window_ = 0;
};

TEST(X11Windows, ListsTitledUnownedClientsAndTheActiveOne) {
  platform::X11Windows windows;
  EXPECT_TRUE(windows.can_list_windows());
  EXPECT_TRUE(windows.window_process_ids().empty());  // no window manager yet
  EXPECT_FALSE(windows.active_window_process_id().has_value());

  FakeWindowManager wm;
  ForeignWindow app(4242, "Editor");
  ForeignWindow dialog(5555, "Save as", app.window());
  ForeignWindow untitled(6666, nullptr);
  ForeignWindow no_pid(0, "Mystery");
  ForeignWindow other(7777, "Terminal");
  ASSERT_TRUE(app.window() && dialog.window() && untitled.window() && no_pid.window() && other.window());
  wm.set_clients({app.window(), dialog.window(), untitled.window(), no_pid.window(), other.window()},
                 other.window());
  EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{app.pid(), no_pid.pid(), other.pid()}));
  EXPECT_EQ(windows.active_window_process_id(), other.pid());

  // A window that went away while still listed is skipped, not fatal.
  std::int64_t gone = app.window();
  app.end();
  // The server drops the window once it has seen the client's connection end.
  ASSERT_TRUE(testing_wait::eventually([&] { return !wm.exists(static_cast<xcb_window_t>(gone)); }));
  EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{no_pid.pid(), other.pid()}));
  wm.set_clients({other.window()}, static_cast<xcb_window_t>(gone));
  EXPECT_FALSE(windows.active_window_process_id().has_value());
}

// A sandboxed app's _NET_WM_PID holds the id inside its sandbox (here 2, which
// outside names kthreadd): the window is its client's process all the same.
TEST(X11Windows, AWindowIsItsClientsProcessWhateverItsPidPropertySays) {
  platform::X11Windows windows;
  FakeWindowManager wm;
  ForeignWindow sandboxed(2, "Maps");
  ForeignWindow claims_the_test(static_cast<std::uint32_t>(getpid()), "Notes");
  ASSERT_TRUE(sandboxed.window() && claims_the_test.window());
  wm.set_clients({sandboxed.window(), claims_the_test.window()}, sandboxed.window());
  EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{sandboxed.pid(), claims_the_test.pid()}));
  EXPECT_EQ(windows.active_window_process_id(), sandboxed.pid());
}

TEST(X11Windows, AConnectionTheServerDroppedIsOpenedAgain) {
  platform::X11Windows windows;
  platform::LinuxIdleTime idle;
  FakeWindowManager wm;
  ForeignWindow app(4242, "Editor");
  wm.set_clients({app.window()}, app.window());
  const std::vector<std::int64_t> listed{app.pid()};
  EXPECT_EQ(windows.window_process_ids(), listed);
  ASSERT_TRUE(idle.idle_seconds().has_value());
  for (int round = 0; round < 2; ++round) {
    std::uint32_t windows_client = windows.connection().resource_base();
    std::uint32_t idle_client = idle.connection().resource_base();
    ASSERT_NE(windows_client, 0u);
    ASSERT_NE(idle_client, 0u);
    wm.kill_client(windows_client);
    wm.kill_client(idle_client);
    EXPECT_EQ(windows.window_process_ids(), listed);
    EXPECT_EQ(windows.active_window_process_id(), app.pid());
    EXPECT_TRUE(idle.idle_seconds().has_value());
  }
}

TEST(X11Windows, AWaylandSessionListsNothing) {
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  platform::X11Windows windows;
  EXPECT_FALSE(windows.can_list_windows());
  EXPECT_TRUE(windows.window_process_ids().empty());
  unsetenv("XDG_SESSION_TYPE");
}

TEST(X11Idle, TheScreenSaverExtensionGivesTheIdleTime) {
  platform::LinuxIdleTime idle;
  EXPECT_TRUE(idle.can_read_idle());
  auto s = idle.idle_seconds();
  ASSERT_TRUE(s.has_value());
  EXPECT_LT(*s, 3600u);
}

TEST(MediaKeys, XTestPressesTheKeysAndNoDisplayIsAnError) {
  platform::LinuxMediaControl control(std::make_shared<platform::MprisMediaSessions>());
  for (auto c : {platform::MediaCommand::play_pause, platform::MediaCommand::next, platform::MediaCommand::previous,
                 platform::MediaCommand::stop}) {
    auto s = control.press_media_key(c);
    EXPECT_TRUE(s.ok()) << s.error();
  }
  std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  auto s = control.press_media_key(platform::MediaCommand::play);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no X display");
  setenv("DISPLAY", display.c_str(), 1);
}

TEST(MediaKeys, OnlyAnX11DisplayWithXTestTakesPressedKeys) {
  platform::LinuxMediaControl control(std::make_shared<platform::MprisMediaSessions>());
  EXPECT_TRUE(control.can_press_media_keys());
  std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  EXPECT_FALSE(control.can_press_media_keys());
  setenv("DISPLAY", display.c_str(), 1);
  // A Wayland session with this display as its XWayland: keys would reach X programs only.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_FALSE(control.can_press_media_keys());
  auto s = control.press_media_key(platform::MediaCommand::play_pause);
  EXPECT_FALSE(s.ok());
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  ::testing::InitGoogleTest(&argc, argv);
  // The virtual server resets when its last client leaves, and refuses
  // connections meanwhile: one client stays for the whole run.
  xcb_connection_t* keep_server = xcb_connect(nullptr, nullptr);
  int rc = RUN_ALL_TESTS();
  xcb_disconnect(keep_server);
  return rc;
}
