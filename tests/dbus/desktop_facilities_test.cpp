// The desktop facilities against real services on a private session bus:
// MPRIS players, screen lockers, desktop entries, a PulseAudio null sink. The
// system bus is pointed at nothing (no logind, no UPower) until the screen
// lock tests make the session bus stand in for it, with a stand-in logind.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "fake_player_process.h"
#include "actions/device_actions.h"
#include "config/config.h"
#include "platform/linux/desktop_apps_gio.h"
#include "platform/linux/media_control_linux.h"
#include "platform/linux/power_linux.h"
#include "platform/linux/screen_lock_linux.h"
#include "platform/linux/volume_pulse.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs Google Test cases for media control, screen locking, power, desktop entries and volume
// against live services started for the test. Environment variables are the state all the tests
// share: main sets them before any test runs, PulseServer sets and clears PULSE_SERVER around its
// own tests, and the screen lock test points the system bus at the session bus for the rest of the
// run. FakeLocker owns a bus name and serves one object from a thread with its own GLib main loop,
// and tests read back what it received. temp_folder gives each fixture a fresh per-process
// directory, and eventually absorbs the delay before services show up.
fs::path temp_folder(const std::string& name) {
  // The process id in the name keeps concurrent runs apart; remove_all first drops anything a run
  // with the same id left behind.
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Polls up to 250 times, 20 ms apart (about 5 s), and returns true as soon as check does; the
// final call after the loop lets a condition met at the deadline still count.
bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 250; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

TEST(MprisCommands, GoToTheNamedPlayer) {
  testing_mpris::FakePlayer paused(FAKE_MPRIS_PLAYER,
                                   {"--name", "org.mpris.MediaPlayer2.first", "--status", "Paused", "--title", "A"});
  testing_mpris::FakePlayer playing(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.second.instance_9",
                                                        "--status", "Playing", "--title", "B"});
  // Each fake player is a separate process; ok() must hold for both before the bus is expected to
  // show them.
  ASSERT_TRUE(paused.ok() && playing.ok());
  auto sessions = std::make_shared<platform::MprisMediaSessions>();
  platform::LinuxMediaControl control(sessions);
  std::vector<platform::MediaPlayer> players;
  // Players appear only once their bus names are seen, so the list is polled until both are
  // present.
  ASSERT_TRUE(eventually([&] {
    players = control.players();
    return players.size() == 2;
  }));
  // The test expects app_id to be the name part after the MPRIS prefix up to the next dot, so
  // "second.instance_9" yields "second".
  EXPECT_EQ(players[0].session.app_id, "first");
  EXPECT_EQ(players[0].session.title, "A");
  EXPECT_EQ(players[1].session.app_id, "second");
  EXPECT_EQ(players[1].session.state, platform::PlaybackState::playing);

  ASSERT_TRUE(control.send_to_player(players[1].id, platform::MediaCommand::pause).ok());
  ASSERT_TRUE(control.send_to_player(players[1].id, platform::MediaCommand::play_pause).ok());
  ASSERT_TRUE(control.send_to_player(players[0].id, platform::MediaCommand::next).ok());
  // The fake reports received calls in arrival order, comma-joined after "ok ", so this checks
  // that pause and play_pause went only to the second player.
  EXPECT_EQ(playing.query("calls"), "ok Pause,PlayPause");
  EXPECT_EQ(paused.query("calls"), "ok Next");
  // A unique name no connection holds, so sending to it must fail rather than reach some other
  // player.
  EXPECT_FALSE(control.send_to_player(":1.999999", platform::MediaCommand::play).ok());
}

TEST(MprisCommands, AbilitiesAreReadFromThePlayer) {
  testing_mpris::FakePlayer able(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.able"});
  // Each --cannot turns one ability off; play and previous stay on, so the loop below expects only
  // control, next and pause to differ.
  testing_mpris::FakePlayer limited(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.limited", "--cannot",
                                                        "CanGoNext", "--cannot", "CanControl", "--cannot", "CanPause"});
  ASSERT_TRUE(able.ok() && limited.ok());
  auto sessions = std::make_shared<platform::MprisMediaSessions>();
  platform::LinuxMediaControl control(sessions);
  std::vector<platform::MediaPlayer> players;
  ASSERT_TRUE(eventually([&] {
    players = control.players();
    return players.size() == 2;
  }));
  for (const auto& p : players) {
    auto can = control.abilities(p.id);
    ASSERT_TRUE(can.ok()) << can.error();
    bool limits = p.session.app_id == "limited";
    EXPECT_EQ(can->control, !limits);
    EXPECT_EQ(can->next, !limits);
    EXPECT_EQ(can->pause, !limits);
    EXPECT_TRUE(can->play);
    EXPECT_TRUE(can->previous);
  }
  // Abilities of a player that does not exist are an error, not a set of false flags.
  EXPECT_FALSE(control.abilities(":1.999999").ok());
}

// The media action over real players: the filter denies the playing one, so
// now playing shows the other, and the command goes there; a player that
// can't skip is not told to and the action fails.
TEST(MprisCommands, TheActionFollowsNowPlayingAndWhatThePlayerCanDo) {
  testing_mpris::FakePlayer denied(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.denied", "--status",
                                                       "Playing", "--title", "A"});
  testing_mpris::FakePlayer shown(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.shown", "--status", "Paused",
                                                      "--title", "B", "--cannot", "CanGoNext"});
  ASSERT_TRUE(denied.ok() && shown.ok());
  auto sessions = std::make_shared<platform::MprisMediaSessions>();
  actions::DesktopParts parts;
  parts.media = std::make_shared<platform::LinuxMediaControl>(sessions);
  // Both players must be known before the action runs; otherwise the deny filter would have
  // nothing to skip past.
  ASSERT_TRUE(eventually([&] { return parts.media->players().size() == 2; }));
  config::Config settings = config::default_config();
  settings.media_mode = config::FilterMode::deny;
  settings.media_apps = {"denied"};

  // With "denied" filtered out, the paused player is the one now playing shows, so pause must
  // reach it even though the other is playing.
  auto r = actions::send_media_key(parts, platform::MediaCommand::pause, settings);
  EXPECT_TRUE(r.ok()) << r.error();
  r = actions::send_media_key(parts, platform::MediaCommand::next, settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The player can't skip to the next track");
  EXPECT_EQ(shown.query("calls"), "ok Pause");
  // "ok " with nothing after it means the denied player received no calls at all, not even the
  // failed next.
  EXPECT_EQ(denied.query("calls"), "ok ");
}

TEST(MprisCommands, NoPlayerIsNoPlayer) {
  auto sessions = std::make_shared<platform::MprisMediaSessions>();
  platform::LinuxMediaControl control(sessions);
  EXPECT_TRUE(control.players().empty());
}

// A screen locker's service, served on a thread of its own: the screen saver
// (org.freedesktop.ScreenSaver: Lock, GetActive) or logind's session (Lock,
// LockedHint), both on the session bus (which stands in for the system bus in
// the logind tests). One that does not lock takes Lock and changes nothing, as
// logind does when no locker listens.
class FakeLocker {
 public:
  enum class Kind { screen_saver, logind };

  // Waits up to 10 s for run() to set ready_, so the bus name is requested before the test calls
  // Lock; on timeout the constructor returns anyway.
  explicit FakeLocker(Kind kind = Kind::screen_saver, bool locks = true) : kind_(kind), locks_(locks) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait_for(l, 10s, [&] { return ready_; });
  }
  ~FakeLocker() {
    // The quit is scheduled on the locker's own context so it happens inside the running loop's
    // thread; loop_ and ctx_ are released only after join, because the thread uses them until
    // run() returns.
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
  int lock_calls() {
    std::lock_guard<std::mutex> l(mutex_);
    return lock_calls_;
  }

 private:
  // Introspection data for the two interfaces; each has one method or property besides Lock, which
  // is what lets call() and get() stay this small.
  static constexpr const char* SAVER_XML = R"(<node><interface name="org.freedesktop.ScreenSaver">
      <method name="Lock"/><method name="GetActive"><arg type="b" direction="out"/></method>
      </interface></node>)";
  static constexpr const char* LOGIND_XML = R"(<node><interface name="org.freedesktop.login1.Session">
      <method name="Lock"/><property name="LockedHint" type="b" access="read"/>
      </interface></node>)";

  const char* name() const {
    return kind_ == Kind::logind ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver";
  }

  void run() {
    // Making ctx_ the thread default before registering means GDBus dispatches this object's
    // method calls on this thread's loop, not the test thread.
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kind_ == Kind::logind ? LOGIND_XML : SAVER_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLocker::call, &FakeLocker::get, nullptr, {}};
    const char* path = kind_ == Kind::logind ? "/org/freedesktop/login1/session/auto" : "/org/freedesktop/ScreenSaver";
    guint reg = g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name(), 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // The reply is dropped: ready_ is set whether or not the name was obtained, so a taken name
    // shows up only as a failing assertion.
    if (r) g_variant_unref(r);
    {
      std::lock_guard<std::mutex> l(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
    // Blocks until the destructor quits the loop; unregistering and releasing the name afterwards
    // lets the next FakeLocker of the same kind own it.
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, reg);
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", name()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                    nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_context_pop_thread_default(ctx_);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeLocker*>(self_ptr);
    std::lock_guard<std::mutex> l(self->mutex_);
    // Lock is counted whatever locks_ says; active_ becomes true only for a locker that locks and
    // then stays true. Every other method here is GetActive, answered with active_.
    if (std::string_view(method) == "Lock") {
      ++self->lock_calls_;
      self->active_ = self->active_ || self->locks_;
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", self->active_));
    }
  }

  // LockedHint is the only property served, so every property read returns active_.
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                       gpointer self_ptr) {
    auto* self = static_cast<FakeLocker*>(self_ptr);
    std::lock_guard<std::mutex> l(self->mutex_);
    return g_variant_new_boolean(self->active_);
  }

  Kind kind_;
  bool locks_;
  // ctx_ must be declared before loop_, whose initializer uses it; both exist before the
  // constructor body starts the thread.
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool active_ = false;
  int lock_calls_ = 0;
};

TEST(ScreenLock, FallsBackToTheScreenSaverServiceWithoutLogind) {
  platform::LinuxScreenLock lock;
  // With no system bus and no screen saver service, the lock state is unknown rather than false.
  EXPECT_FALSE(lock.is_locked().has_value());
  auto none = lock.lock_screen();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("Couldn't lock the screen: ")) << none.error();
  {
    FakeLocker saver;
    // A reader that found no source leaves them alone for a while: a new one asks.
    platform::LinuxScreenLock fresh;
    // Now the saver answers GetActive, so a new reader gets a definite false before anything
    // locks.
    EXPECT_EQ(fresh.is_locked(), false);
    // The first object failed earlier; reusing it checks that it looks for the service again
    // instead of keeping its earlier failure.
    auto s = lock.lock_screen();
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(saver.active());
    // The separate reader sees the change made through the other object.
    EXPECT_EQ(fresh.is_locked(), true);
  }
}

// "Locked" only when the desktop then says so: logind takes Lock even when no
// locker listens, and a screen saver service may take it and do nothing.
TEST(ScreenLock, ARequestTakenButNotCarriedOutIsNoLock) {
  // From here on the system bus is this session bus, with a stand-in logind.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
  using Kind = FakeLocker::Kind;
  constexpr std::chrono::milliseconds wait{600};
  {
    SCOPED_TRACE("logind alone, nothing locks");
    // A logind that accepts Lock but never sets LockedHint; the test expects one Lock call and a
    // failure naming exactly that case.
    FakeLocker logind(Kind::logind, false);
    auto s = platform::LinuxScreenLock(wait).lock_screen();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Couldn't lock the screen: the desktop took the request, but the screen didn't lock");
    EXPECT_EQ(logind.lock_calls(), 1);
  }
  {
    SCOPED_TRACE("logind does not lock, the screen saver does");
    FakeLocker logind(Kind::logind, false);
    // Logind takes the call but stays unlocked, so the screen saver is asked next and its lock
    // makes the request succeed.
    FakeLocker saver(Kind::screen_saver, true);
    auto s = platform::LinuxScreenLock(wait).lock_screen();
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(logind.lock_calls(), 1);
    EXPECT_TRUE(saver.active());
  }
  {
    SCOPED_TRACE("logind locks: the screen saver is not asked");
    // Once logind reports locked, the screen saver must receive no Lock call.
    FakeLocker logind(Kind::logind, true);
    FakeLocker saver(Kind::screen_saver, true);
    platform::LinuxScreenLock lock(wait);
    auto s = lock.lock_screen();
    EXPECT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(saver.lock_calls(), 0);
    EXPECT_EQ(lock.is_locked(), true);
  }
  {
    SCOPED_TRACE("a screen saver that takes it and does nothing");
    // Without logind, a saver that accepts Lock but whose GetActive stays false must still give a
    // failure, after one call.
    FakeLocker saver(Kind::screen_saver, false);
    auto s = platform::LinuxScreenLock(wait).lock_screen();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(saver.lock_calls(), 1);
  }
}

TEST(Power, WithoutUPowerAndWithoutABatteryThereIsNone) {
  fs::path empty = temp_folder("no-supplies");
  // An empty folder as the sysfs root means no power supply entries, and UPower is not reachable
  // on the bus at this point of the run.
  platform::LinuxPower power({.use_upower = true, .sysfs = empty});
  EXPECT_FALSE(power.has_battery());
  EXPECT_FALSE(power.read_power().has_value());
  fs::remove_all(empty);
}

// Every entry gets the header and Type GIO needs to list it; the file is overwritten if it exists.
void write_entry(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << body;
}

TEST(DesktopApps, EntriesOfTheDataFoldersAreListedAndLaunched) {
  // XDG_DATA_HOME and XDG_DATA_DIRS were set by main before GIO read them.
  fs::path home = std::getenv("XDG_DATA_HOME");
  fs::path system = std::getenv("XDG_DATA_DIRS");
  fs::path marker = home / "launched";
  // Exec touches a marker, so a launch can be observed through the file system.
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
  // Same id as the entry in the user's data folder; the test expects the data-folder entry ("Foo")
  // to be listed and this one ("Foo Again") to be absent.
  write_entry(exported / "org.example.Foo.desktop", "Name=Foo Again\nExec=true\n");

  platform::GioDesktopApps apps;
  auto list = apps.find_start_menu_shortcuts();
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a.name);
  // The expected order is by name ignoring case ("apple" before "Banana"); the Hidden and
  // NoDisplay entries and the hidden Flatpak one are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "Flat App", "Foo", "Foobar Tools"}));
  auto flat = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.name == "Flat App"; });
  ASSERT_NE(flat, list.end());
  EXPECT_EQ(flat->app_id, "org.flat.App");
  EXPECT_EQ(flat->path, (exported / "org.flat.App.desktop").string());
  auto foo = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.name == "Foo"; });
  ASSERT_NE(foo, list.end());
  EXPECT_EQ(foo->app_id, "org.example.Foo");
  // alt_name is the base name of the program in Exec: "touch" here, "true" from "/usr/bin/true
  // --x".
  EXPECT_EQ(foo->alt_name, "touch");
  EXPECT_EQ(foo->path, (home / "applications/org.example.Foo.desktop").string());
  auto tools = std::find_if(list.begin(), list.end(), [](const auto& a) { return a.name == "Foobar Tools"; });
  ASSERT_NE(tools, list.end());
  EXPECT_EQ(tools->alt_name, "true");

  auto s = apps.launch(*foo);
  ASSERT_TRUE(s.ok()) << s.error();
  // Launching is asynchronous, so the marker is polled for rather than checked at once.
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));

  // An app whose desktop file does not exist cannot be launched.
  platform::StartMenuApp gone{"Gone", "gone", "gone", (home / "applications/gone.desktop").string()};
  EXPECT_FALSE(apps.launch(gone).ok());
}

// Wrappers in Exec name no app: "env" or "flatpak" must not find these entries.
TEST(DesktopApps, TheSecondNameComesFromPastTheWrapperOfExec) {
  fs::path dir = fs::path(std::getenv("XDG_DATA_DIRS")) / "applications";
  // GIO lists an entry only when the first word of its Exec is a program.
  fs::path bin = temp_folder("wrapper-bin");
  // Copies of /bin/true under wrapper names, so Exec lines that start with them name a real
  // program; env, nice, sh and bash come from PATH.
  for (const char* program : {"flatpak", "gtk-launch", "theta"}) fs::copy_file("/bin/true", bin / program);
  struct Case {
    std::string file;
    std::string exec;
    std::string alt_name;  // the entry's name when Exec names no program
  } cases[] = {
      {"w-env", "env -u LANG GTK_THEME=Adwaita:dark /opt/alpha/alpha-editor %F", "alpha-editor"},
      {"w-nice", "nice -n 10 ionice -c 3 /usr/bin/beta-tool", "beta-tool"},
      {"w-flatpak", bin.string() + "/flatpak run --branch=stable --arch=x86_64 org.gnome.Maps", "W flatpak"},
      {"w-flatpak-command", bin.string() + "/flatpak run --command=gamma-view org.example.Gamma @@u %U @@",
       "gamma-view"},
      {"w-sh", "sh -c \"FOO=1 exec /usr/bin/delta-player --x\"", "delta-player"},
      {"w-bash-many", "bash -c \"cd /tmp && ./epsilon\"", "W bash-many"},
      {"w-gtk-launch", bin.string() + "/gtk-launch org.example.Zeta", "W gtk-launch"},
      {"w-env-sh", "env -- sh -ec \"exec eta-app\"", "eta-app"},
      {"w-plain", bin.string() + "/theta --new-window", "theta"},
  };
  for (const auto& c : cases)
    write_entry(dir / (c.file + ".desktop"), "Name=W " + c.file.substr(2) + "\nExec=" + c.exec + "\n");
  platform::GioDesktopApps apps;
  std::vector<platform::StartMenuApp> list;
  // GIO notices new entries through its folder monitors.
  ASSERT_TRUE(eventually([&] {
    list = apps.find_start_menu_shortcuts();
    return std::all_of(std::begin(cases), std::end(cases), [&](const Case& c) {
      return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.app_id == c.file; });
    });
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    auto entry = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.app_id == c.file; });
    ASSERT_NE(entry, list.end());
    EXPECT_EQ(entry->alt_name, c.alt_name);
  }
  // The entries go away so later listings in this run don't include them.
  for (const auto& c : cases) fs::remove(dir / (c.file + ".desktop"));
  fs::remove_all(bin);
}

// A PulseAudio server with one null sink, on a socket of its own.
class PulseServer {
 public:
  PulseServer() : dir_(temp_folder("pulse")) {
    socket_ = (dir_ / "native").string();
    // -n skips the default configuration, so only the null sink and the socket protocol with
    // anonymous access are loaded; an exit-idle-time of -1 keeps the server running between tests.
    child_ = std::make_unique<testing_child::ChildProcess>(
        "/usr/bin/pulseaudio",
        std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--log-target=stderr", "-L", "module-null-sink sink_name=vantrel_test",
                                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        testing_child::ChildProcess::Env{{"HOME", dir_.string()}, {"XDG_RUNTIME_DIR", dir_.string()}});
    // Every PulseAudio client in this process, PulseVolume and pactl alike, connects to this
    // socket.
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    // The socket file appearing is taken as the server being ready; this waits at most about 5 s.
    ready_ = eventually([&] { return fs::exists(socket_); });
  }
  ~PulseServer() {
    // Stops the server and reaps it before the folder holding its socket is removed; unsetting
    // PULSE_SERVER keeps later tests from reaching a dead socket.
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
  // The first read is retried until the server accepts clients.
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
  // Each step sets, then reads back: a level alone leaves mute as it was, a mute alone leaves the
  // level, and 250 reads back as 100.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto set = volume.set_master_volume(s.level, s.mute);
    ASSERT_TRUE(set.ok()) << set.error();
    auto v = volume.get_master_volume();
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, s.after);
  }
}

// The sink's channels in percent, as pactl reads them ("front-left: 19661 /  30% / …").
std::vector<int> channel_percents() {
  std::vector<int> out;
  // Output of a failed or missing pactl is discarded, which yields an empty vector and a failed
  // comparison.
  FILE* p = popen("pactl get-sink-volume vantrel_test 2>/dev/null", "r");
  if (!p) return out;
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  // Only the first line is parsed; each percent value runs from the last space before a '%' to
  // that '%', so "front-left: 19661 /  30% /" gives 30.
  std::string line = text.substr(0, text.find('\n'));
  for (std::size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
    std::size_t begin = line.find_last_of(' ', at) + 1;
    out.push_back(std::atoi(line.substr(begin, at - begin).c_str()));
  }
  return out;
}

// A sink set to 30 % left and 70 % right keeps that balance at a new level.
TEST(PulseVolume, ALevelKeepsTheBalanceOfTheChannels) {
  PulseServer server;
  ASSERT_TRUE(server.ready());
  platform::PulseVolume volume;
  ASSERT_TRUE(eventually([&] { return volume.get_master_volume().ok(); }));
  // Sets the channels through pactl, not through PulseVolume, so the starting balance does not
  // depend on the code under test.
  ASSERT_EQ(std::system("pactl set-sink-volume vantrel_test 30% 70%"), 0);
  ASSERT_EQ(channel_percents(), (std::vector<int>{30, 70}));
  ASSERT_TRUE(volume.set_master_volume(40, std::nullopt).ok());
  EXPECT_EQ(channel_percents(), (std::vector<int>{17, 40}));  // 30 × 40 / 70
  // The reported level is the loudest channel, the one the new level was applied to.
  EXPECT_EQ(volume.get_master_volume()->percent, 40);
  ASSERT_TRUE(volume.set_master_volume(70, std::nullopt).ok());
  // Back at 70 the channels read 30 and 70 again, so the balance survives the round trip through
  // 40.
  EXPECT_EQ(channel_percents(), (std::vector<int>{30, 70}));
}

TEST(PulseVolume, NoServerIsAnError) {
  // A socket path that cannot exist, so connecting fails; the variable is cleared afterwards so
  // later tests aren't affected.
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
  // Removes the data folders after all tests; the exit code is Google Test's result.
  fs::remove_all(data);
  return rc;
}
