// The X11 parts on a virtual display: windows listed through EWMH properties
// (the test plays the window manager and sets them), the active window, the
// idle time of the screen-saver extension, and media keys through XTest.

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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

  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    xcb_aux_sync();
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

TEST(X11Windows, ListsTitledUnownedClientsAndTheActiveOne) {
  platform::X11Windows windows;
  EXPECT_TRUE(windows.can_list_windows());
  EXPECT_TRUE(windows.window_process_ids().empty());  // no window manager yet
  EXPECT_FALSE(windows.active_window_process_id().has_value());

  FakeWindowManager wm;
  xcb_window_t app = wm.window(4242, "Editor");
  xcb_window_t dialog = wm.window(5555, "Save as", app);
  xcb_window_t untitled = wm.window(6666, nullptr);
  xcb_window_t no_pid = wm.window(0, "Mystery");
  xcb_window_t other = wm.window(7777, "Terminal");
  wm.set_clients({app, dialog, untitled, no_pid, other}, other);
  EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{4242, 7777}));
  EXPECT_EQ(windows.active_window_process_id(), 7777);

  // A window that went away while still listed is skipped, not fatal.
  wm.destroy(app);
  EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{7777}));
  wm.set_clients({other}, app);
  EXPECT_FALSE(windows.active_window_process_id().has_value());
}

TEST(X11Windows, AConnectionTheServerDroppedIsOpenedAgain) {
  platform::X11Windows windows;
  platform::LinuxIdleTime idle;
  FakeWindowManager wm;
  xcb_window_t app = wm.window(4242, "Editor");
  wm.set_clients({app}, app);
  EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{4242}));
  ASSERT_TRUE(idle.idle_seconds().has_value());
  for (int round = 0; round < 2; ++round) {
    std::uint32_t windows_client = windows.connection().resource_base();
    std::uint32_t idle_client = idle.connection().resource_base();
    ASSERT_NE(windows_client, 0u);
    ASSERT_NE(idle_client, 0u);
    wm.kill_client(windows_client);
    wm.kill_client(idle_client);
    EXPECT_EQ(windows.window_process_ids(), (std::vector<std::int64_t>{4242}));
    EXPECT_EQ(windows.active_window_process_id(), 4242);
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
