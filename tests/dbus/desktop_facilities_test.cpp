// The desktop facilities against real services on a private session bus:
// MPRIS players, a screen saver service, desktop entries, a PulseAudio null
// sink. The system bus is pointed at nothing, so logind and UPower are absent.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "fake_player_process.h"
#include "platform/linux/desktop_apps_gio.h"
#include "platform/linux/media_control_linux.h"
#include "platform/linux/power_linux.h"
#include "platform/linux/screen_lock_linux.h"
#include "platform/linux/volume_pulse.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 250; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

TEST(MprisCommands, GoToThePlayingPlayerAndNameIt) {
  testing_mpris::FakePlayer paused(FAKE_MPRIS_PLAYER,
                                   {"--name", "org.mpris.MediaPlayer2.first", "--status", "Paused", "--title", "A"});
  testing_mpris::FakePlayer playing(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.second.instance_9",
                                                        "--status", "Playing", "--title", "B"});
  ASSERT_TRUE(paused.ok() && playing.ok());
  auto sessions = std::make_shared<platform::MprisMediaSessions>();
  platform::LinuxMediaControl control(sessions);
  ASSERT_TRUE(eventually([&] { return sessions->players().size() == 2; }));

  auto r = control.send_to_player(platform::MediaCommand::pause);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "second");
  r = control.send_to_player(platform::MediaCommand::play_pause);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(playing.query("calls"), "ok Pause,PlayPause");
  EXPECT_EQ(paused.query("calls"), "ok ");

  // Nobody playing: the first player takes it.
  ASSERT_TRUE(playing.send("status Paused"));
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : sessions->players())
      if (p.state == platform::PlaybackState::playing) return false;
    return true;
  }));
  r = control.send_to_player(platform::MediaCommand::next);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "first");
  EXPECT_EQ(paused.query("calls"), "ok Next");
}

TEST(MprisCommands, NoPlayerIsAnError) {
  auto sessions = std::make_shared<platform::MprisMediaSessions>();
  platform::LinuxMediaControl control(sessions);
  EXPECT_FALSE(control.send_to_player(platform::MediaCommand::play).ok());
}

// org.freedesktop.ScreenSaver on the session bus, served on a thread of its own.
class FakeScreenSaver {
 public:
  FakeScreenSaver() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait_for(l, 10s, [&] { return ready_; });
  }
  ~FakeScreenSaver() {
    g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool active() {
    std::lock_guard<std::mutex> l(mutex_);
    return active_;
  }

 private:
  static constexpr const char* XML = R"(<node><interface name="org.freedesktop.ScreenSaver">
      <method name="Lock"/><method name="GetActive"><arg type="b" direction="out"/></method>
      </interface></node>)";

  void run() {
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeScreenSaver::call, nullptr, nullptr, {}};
    guint reg = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", info->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard<std::mutex> l(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, reg);
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", "org.freedesktop.ScreenSaver"), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_context_pop_thread_default(ctx_);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeScreenSaver*>(self_ptr);
    std::lock_guard<std::mutex> l(self->mutex_);
    if (std::string_view(method) == "Lock") {
      self->active_ = true;
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", self->active_));
    }
  }

  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool active_ = false;
};

TEST(ScreenLock, FallsBackToTheScreenSaverServiceWithoutLogind) {
  platform::LinuxScreenLock lock;
  EXPECT_FALSE(lock.is_locked().has_value());
  auto none = lock.lock_screen();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("Couldn't lock the screen: ")) << none.error();
  {
    FakeScreenSaver saver;
    // A reader that found no source leaves them alone for a while: a new one asks.
    platform::LinuxScreenLock fresh;
    EXPECT_EQ(fresh.is_locked(), false);
    auto s = lock.lock_screen();
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(saver.active());
    EXPECT_EQ(fresh.is_locked(), true);
  }
}

TEST(Power, WithoutUPowerAndWithoutABatteryThereIsNone) {
  fs::path empty = temp_folder("no-supplies");
  platform::LinuxPower power({.use_upower = true, .sysfs = empty});
  EXPECT_FALSE(power.has_battery());
  EXPECT_FALSE(power.read_power().has_value());
  fs::remove_all(empty);
}

void write_entry(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << body;
}

TEST(DesktopApps, EntriesOfTheDataFoldersAreListedAndLaunched) {
  // XDG_DATA_HOME and XDG_DATA_DIRS were set by main before GIO read them.
  fs::path home = std::getenv("XDG_DATA_HOME");
  fs::path system = std::getenv("XDG_DATA_DIRS");
  fs::path marker = home / "launched";
  write_entry(home / "applications/org.example.Foo.desktop",
              "Name=Foo\nExec=touch " + marker.string() + "\n");
  write_entry(system / "applications/foobar-tools.desktop", "Name=Foobar Tools\nExec=/usr/bin/true --x\n");
  write_entry(system / "applications/apple.desktop", "Name=apple\nExec=true\n");
  write_entry(system / "applications/banana.desktop", "Name=Banana\nExec=true\n");
  write_entry(system / "applications/hidden.desktop", "Name=Hidden One\nExec=true\nHidden=true\n");
  write_entry(system / "applications/nodisplay.desktop", "Name=Not Shown\nExec=true\nNoDisplay=true\n");
  write_entry(system / "applications/foo-help.desktop", "Name=Foo Help\nExec=true\n");
  // The user's Flatpak export folder: read apart from the data folders.
  fs::path exported = home / "flatpak/exports/share/applications";
  write_entry(exported / "org.flat.App.desktop", "Name=Flat App\nExec=true --flat\n");
  write_entry(exported / "org.flat.Gone.desktop", "Name=Flat Gone\nExec=true\nHidden=true\n");
  write_entry(exported / "org.example.Foo.desktop", "Name=Foo Again\nExec=true\n");

  platform::GioDesktopApps apps;
  auto list = apps.find_start_menu_shortcuts();
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "Flat App", "Foo", "Foobar Tools"}));
  auto flat = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.name == "Flat App"; });
  ASSERT_NE(flat, list.end());
  EXPECT_EQ(flat->app_id, "org.flat.App");
  EXPECT_EQ(flat->path, (exported / "org.flat.App.desktop").string());
  auto foo = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.name == "Foo"; });
  ASSERT_NE(foo, list.end());
  EXPECT_EQ(foo->app_id, "org.example.Foo");
  EXPECT_EQ(foo->alt_name, "touch");
  EXPECT_EQ(foo->path, (home / "applications/org.example.Foo.desktop").string());
  auto tools = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.name == "Foobar Tools"; });
  ASSERT_NE(tools, list.end());
  EXPECT_EQ(tools->alt_name, "true");

  auto s = apps.launch(*foo);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));

  platform::StartMenuApp gone{"Gone", "gone", "gone", (home / "applications/gone.desktop").string()};
  EXPECT_FALSE(apps.launch(gone).ok());
}

// A PulseAudio server with one null sink, on a socket of its own.
class PulseServer {
 public:
  PulseServer() : dir_(temp_folder("pulse")) {
    socket_ = (dir_ / "native").string();
    child_ = std::make_unique<testing_child::ChildProcess>(
        "/usr/bin/pulseaudio",
        std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--log-target=stderr", "-L", "module-null-sink sink_name=vantrel_test",
                                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        testing_child::ChildProcess::Env{{"HOME", dir_.string()}, {"XDG_RUNTIME_DIR", dir_.string()}});
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    ready_ = eventually([&] { return fs::exists(socket_); });
  }
  ~PulseServer() {
    child_->terminate();
    child_->wait();
    unsetenv("PULSE_SERVER");
    fs::remove_all(dir_);
  }
  bool ready() const { return ready_; }

 private:
  fs::path dir_;
  std::string socket_;
  std::unique_ptr<testing_child::ChildProcess> child_;
  bool ready_ = false;
};

TEST(PulseVolume, SetAndReadBackOnANullSink) {
  PulseServer server;
  ASSERT_TRUE(server.ready());
  platform::PulseVolume volume;
  std::optional<platform::VolumeState> first;
  ASSERT_TRUE(eventually([&] {
    auto v = volume.get_master_volume();
    if (v) first = *v;
    return v.ok();
  }));
  struct Step {
    const char* name;
    std::optional<std::uint8_t> level;
    std::optional<bool> mute;
    platform::VolumeState after;
  } steps[] = {
      {"level", 40, std::nullopt, {40, false}},
      {"mute alone", std::nullopt, true, {40, true}},
      {"level keeps the mute", 65, std::nullopt, {65, true}},
      {"level and unmute", 30, false, {30, false}},
      {"above 100 is 100", 250, std::nullopt, {100, false}},
      {"zero", 0, std::nullopt, {0, false}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto set = volume.set_master_volume(s.level, s.mute);
    ASSERT_TRUE(set.ok()) << set.error();
    auto v = volume.get_master_volume();
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, s.after);
  }
}

TEST(PulseVolume, NoServerIsAnError) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
  platform::PulseVolume volume;
  EXPECT_FALSE(volume.get_master_volume().ok());
  EXPECT_FALSE(volume.set_master_volume(10, std::nullopt).ok());
  unsetenv("PULSE_SERVER");
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything reads them: no system bus (no logind, no UPower), and
  // data folders of the test's own.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  fs::path data = temp_folder("xdg-data");
  setenv("XDG_DATA_HOME", (data / "home").c_str(), 1);
  setenv("XDG_DATA_DIRS", (data / "system").c_str(), 1);
  fs::create_directories(data / "home/applications");
  fs::create_directories(data / "system/applications");
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  fs::remove_all(data);
  return rc;
}
