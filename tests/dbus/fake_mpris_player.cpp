// A scriptable MPRIS player for the D-Bus tests and benchmarks.
//
//   fake_mpris_player --name org.mpris.MediaPlayer2.x [--status Playing]
//       [--title T] [--artist A] [--album B] [--length US] [--position US]
//       [--rate R] [--hang] [--live] [--no-position] [--cannot CanX]...
//
// Prints "ready" once it owns the name. Then reads commands on standard input,
// one per line, and prints "ok" after each (signals already flushed to the bus):
//   status Playing|Paused|Stopped     PlaybackStatus, with PropertiesChanged
//   meta TITLE|ARTIST|ALBUM|LENGTH_US  Metadata, with PropertiesChanged
//   quiet-meta TITLE|ARTIST|ALBUM|LENGTH_US  Metadata, without a signal
//   flood N                            N PlaybackStatus changes (Playing and
//                                      Paused in turn), each with PropertiesChanged
//   seek US                            Position, with Seeked
//   position US                        Position, silently (as players do)
//   rate R                             Rate, with PropertiesChanged
//   hang on|off                        stop or resume answering method calls
//   gets                               prints "ok N": Properties.Get calls answered
//                                      (error replies included)
//   calls                              prints "ok M1,M2": Player methods called
//   quit
// End of input quits too. With --hang (or "hang on") method calls are never
// answered, like a player that is stuck. With --live the position moves on in
// real time while playing, as a real player's does; without it, it stays put.
// With --no-position the player has no Position: GetAll leaves it out and Get
// answers it with an error, as some players do. --cannot makes that Can…
// property (CanPlay, CanPause, CanGoNext, CanGoPrevious, CanControl) false.

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Introspection data for both interfaces; on_bus registers each one at kPath with the same vtable.
// Because that vtable has no property handlers, GDBus sends org.freedesktop.DBus.Properties calls
// for these interfaces to method_call, which answers them from State.
const char* kXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="Identity" type="s" access="read"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
  </interface>
</node>)";

constexpr char kPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRoot[] = "org.mpris.MediaPlayer2";
constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";

// The single global state `st`, read and changed by the main-loop callbacks, the command handler
// and main; everything runs on the default main context, so there is no locking.
struct State {
  std::string name;
  std::string status = "Playing";
  std::string title = "Song";
  std::string artist = "Band";
  std::string album = "Album";
  // Track length in microseconds (200000000 is 200 s); a negative length makes metadata() leave
  // out mpris:length.
  gint64 length = 200000000;
  gint64 position = 0;
  double rate = 1.0;
  bool hang = false;
  int track = 1;
  int gets = 0;
  std::string calls;  // Player methods called, comma-separated
  bool live = false;
  bool no_position = false;
  std::vector<std::string> cannot;  // Can… properties that are false
  // Position is stored as a reading (position) taken at this moment; current_position() adds the
  // time since then when the player is live and Playing.
  gint64 anchor = 0;  // monotonic microseconds of the position reading
  GDBusConnection* conn = nullptr;
  GMainLoop* loop = nullptr;
  // Invocations received while hanging; none is ever answered, and main releases them at exit.
  std::vector<GDBusMethodInvocation*> unanswered;
  // Bytes read from standard input that do not yet end in a newline.
  std::string input;
} st;

// With --live and status Playing: position 1000000, anchor 2 s ago and rate 1.5 gives 1000000 +
// 2000000 * 1.5 = 4000000. Otherwise, including while Paused or Stopped, the stored reading is
// returned unchanged.
gint64 current_position() {
  if (!st.live || st.status != "Playing") return st.position;
  return st.position + static_cast<gint64>((g_get_monotonic_time() - st.anchor) * st.rate);
}

// Resets the anchor as well as the value, so elapsed time is counted again from now.
void set_position(gint64 us) {
  st.position = us;
  st.anchor = g_get_monotonic_time();
}

// Builds Metadata from st. The track id comes from st.track, which every meta command increments,
// so each new track gets a new mpris:trackid. Empty strings leave their key out.
GVariant* metadata() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  std::string id = "/org/vantrel/track/" + std::to_string(st.track);
  g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
  if (!st.title.empty()) g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(st.title.c_str()));
  if (!st.artist.empty()) {
    const char* artists[] = {st.artist.c_str(), nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
  }
  if (!st.album.empty()) g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(st.album.c_str()));
  if (st.length >= 0) g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(st.length));
  return g_variant_builder_end(&b);
}

// Returns a new floating value, or nullptr for a name it does not know and for Position under
// --no-position. Any interface other than kRoot is answered as the Player interface.
GVariant* property(const char* iface, const char* prop) {
  std::string p = prop;
  if (std::strcmp(iface, kRoot) == 0) {
    if (p == "Identity") return g_variant_new_string(st.name.c_str());
    if (p == "CanQuit" || p == "CanRaise" || p == "HasTrackList") return g_variant_new_boolean(FALSE);
    return nullptr;
  }
  if (p == "PlaybackStatus") return g_variant_new_string(st.status.c_str());
  if (p == "Rate") return g_variant_new_double(st.rate);
  if (p == "Metadata") return metadata();
  if (p == "Position") return st.no_position ? nullptr : g_variant_new_int64(current_position());
  if (p == "CanPlay" || p == "CanPause" || p == "CanSeek" || p == "CanControl" || p == "CanGoNext" ||
      p == "CanGoPrevious") {
    // A Can… property is false only when it was named by --cannot.
    bool no = std::find(st.cannot.begin(), st.cannot.end(), p) != st.cannot.end();
    return g_variant_new_boolean(no ? FALSE : TRUE);
  }
  return nullptr;
}

// Root properties all have values, so they are added unchecked. Player properties without a value
// (Position under --no-position) are skipped rather than added as null. An unknown interface gives
// an empty dictionary.
GVariant* all_properties(const char* iface) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  const char* root[] = {"Identity", "CanQuit", "CanRaise", "HasTrackList"};
  const char* player[] = {"PlaybackStatus", "Rate", "Metadata", "Position",
                          "CanPlay", "CanPause", "CanSeek", "CanControl", "CanGoNext", "CanGoPrevious"};
  if (std::strcmp(iface, kRoot) == 0)
    for (const char* p : root) g_variant_builder_add(&b, "{sv}", p, property(iface, p));
  else if (std::strcmp(iface, kPlayer) == 0)
    for (const char* p : player)
      if (GVariant* v = property(iface, p)) g_variant_builder_add(&b, "{sv}", p, v);
  return g_variant_builder_end(&b);
}

// With hang set, the invocation is stored and no reply is sent, so callers see a timeout.
// Otherwise Properties Get and GetAll are answered from State.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                 const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (st.hang) {
    st.unanswered.push_back(inv);
    return;
  }
  // Any Properties method other than Get and GetAll, including Set, gets PropertyReadOnly.
  if (std::strcmp(iface, "org.freedesktop.DBus.Properties") == 0) {
    if (std::strcmp(method, "GetAll") == 0) {
      const char* i = nullptr;
      g_variant_get(params, "(&s)", &i);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@a{sv})", all_properties(i)));
      return;
    }
    if (std::strcmp(method, "Get") == 0) {
      const char *i = nullptr, *p = nullptr;
      g_variant_get(params, "(&s&s)", &i, &p);
      GVariant* v = property(i, p);
      // A missing property is answered with an error named after it, and it still counts in
      // st.gets, which the gets command reports.
      if (!v) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownProperty", p);
        ++st.gets;
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
      ++st.gets;
      return;
    }
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.PropertyReadOnly", "read only");
    return;
  }
  if (std::strcmp(iface, kPlayer) == 0) {
    // Only Player methods are logged, in call order and comma-separated (for example "Play,Next");
    // no method changes status or position.
    if (!st.calls.empty()) st.calls += ",";
    st.calls += method;
  }
  // Root methods and logged Player methods all get an empty reply.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// Emits PropertiesChanged for one Player property with its current value and an empty invalidated
// list. Callers pass only properties that always have a value.
void emit_changed(const char* prop) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", prop, property(kPlayer, prop));
  g_dbus_connection_emit_signal(st.conn, nullptr, kPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayer, &b, nullptr), nullptr);
}

// The command word ends at the first space and the rest of the line is the argument; a line
// without a space has an empty argument.
void command(const std::string& line) {
  auto space = line.find(' ');
  std::string cmd = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (cmd == "quit") {
    g_main_loop_quit(st.loop);
    return;
  }
  if (cmd == "status") {
    // The position is first fixed at its value under the old status, so a live player counts only
    // the time spent Playing.
    set_position(current_position());
    st.status = arg;
    emit_changed("PlaybackStatus");
  } else if (cmd == "flood") {
    // A non-numeric or missing count gives 0, and nothing is emitted. Starting from Playing,
    // "flood 3" emits Paused, Playing, Paused. The anchor is not touched.
    long n = std::strtol(arg.c_str(), nullptr, 10);
    for (long i = 0; i < n; ++i) {
      st.status = st.status == "Playing" ? "Paused" : "Playing";
      emit_changed("PlaybackStatus");
    }
  } else if (cmd == "meta" || cmd == "quiet-meta") {
    // Splits the argument on '|': "A|B||300" gives {A, B, "", 300}. "T" gives {T}, and resize pads
    // it with empty strings, which clears artist and album.
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      auto bar = arg.find('|', start);
      f.push_back(arg.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    f.resize(4);
    st.title = f[0];
    st.artist = f[1];
    st.album = f[2];
    // An empty length becomes -1, so metadata() omits mpris:length instead of reporting 0.
    st.length = f[3].empty() ? -1 : std::strtoll(f[3].c_str(), nullptr, 10);
    ++st.track;
    // A new track starts at position 0 with a fresh anchor.
    set_position(0);
    if (cmd == "meta") emit_changed("Metadata");
  } else if (cmd == "seek") {
    // Seeked carries the new position in microseconds.
    set_position(std::strtoll(arg.c_str(), nullptr, 10));
    g_dbus_connection_emit_signal(st.conn, nullptr, kPath, kPlayer, "Seeked",
                                  g_variant_new("(x)", st.position), nullptr);
  } else if (cmd == "position") {
    set_position(std::strtoll(arg.c_str(), nullptr, 10));
  } else if (cmd == "rate") {
    // The position reached at the old rate is fixed first, so the new rate applies only from now.
    set_position(current_position());
    st.rate = std::strtod(arg.c_str(), nullptr);
    emit_changed("Rate");
  } else if (cmd == "hang") {
    // Any argument other than "on" turns hanging off. Calls already stored in st.unanswered remain
    // unanswered.
    st.hang = arg == "on";
  } else if (cmd == "gets") {
    // gets and calls print their own "ok" line and return before the flush, since they emit
    // nothing.
    std::printf("ok %d\n", st.gets);
    std::fflush(stdout);
    return;
  } else if (cmd == "calls") {
    std::printf("ok %s\n", st.calls.c_str());
    std::fflush(stdout);
    return;
  }
  // Flushing before "ok" ensures every signal emitted for this command has been written to the bus
  // by the time the test reads the reply. Unknown commands also end here and get "ok".
  g_dbus_connection_flush_sync(st.conn, nullptr, nullptr);
  std::printf("ok\n");
  std::fflush(stdout);
}

// Reads at most 4096 raw bytes, runs each complete line as a command and keeps a trailing partial
// line in st.input for the next read.
gboolean on_input(GIOChannel* ch, GIOCondition, gpointer) {
  char buf[4096];
  gsize n = 0;
  GIOStatus s = g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr);
  // End of input or a read error quits the main loop, which ends the program just as quit does.
  if (s == G_IO_STATUS_EOF || s == G_IO_STATUS_ERROR) {
    g_main_loop_quit(st.loop);
    return G_SOURCE_REMOVE;
  }
  st.input.append(buf, n);
  std::size_t nl;
  while ((nl = st.input.find('\n')) != std::string::npos) {
    std::string line = st.input.substr(0, nl);
    st.input.erase(0, nl + 1);
    command(line);
  }
  return G_SOURCE_CONTINUE;
}

// Called once the bus connection exists and before the name is acquired, so the objects are
// already registered when "ready" is printed. The vtable is static because the registrations refer
// to it.
void on_bus(GDBusConnection* conn, const gchar*, gpointer) {
  st.conn = conn;
  static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  for (int i = 0; node->interfaces[i]; ++i)
    g_dbus_connection_register_object(conn, kPath, node->interfaces[i], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

// "ready" is printed only after the name is owned, so clients started after it can reach the
// player.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Failing to get the name, or losing it later, exits with 1.
void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "fake_mpris_player: lost or could not own %s\n", name);
  std::exit(1);
}

}  // namespace

// Options taking a value read the next argument; next() gives an empty string when it is missing.
// An empty --name then fails the check below with exit code 2, as do unknown options.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--name") st.name = next();
    else if (a == "--status") st.status = next();
    else if (a == "--title") st.title = next();
    else if (a == "--artist") st.artist = next();
    else if (a == "--album") st.album = next();
    else if (a == "--length") st.length = std::strtoll(next().c_str(), nullptr, 10);
    else if (a == "--position") st.position = std::strtoll(next().c_str(), nullptr, 10);
    else if (a == "--rate") st.rate = std::strtod(next().c_str(), nullptr);
    else if (a == "--hang") st.hang = true;
    else if (a == "--live") st.live = true;
    else if (a == "--no-position") st.no_position = true;
    else if (a == "--cannot") st.cannot.push_back(next());
    else {
      std::fprintf(stderr, "fake_mpris_player: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (st.name.empty()) {
    std::fprintf(stderr, "fake_mpris_player: --name is required\n");
    return 2;
  }
  // Anchors the starting position (from --position or 0) so that a --live player moves from the
  // start of the run.
  st.anchor = g_get_monotonic_time();
  st.loop = g_main_loop_new(nullptr, FALSE);
  // Standard input is read as raw bytes without GLib buffering, so each watch callback sees only
  // what one read returns.
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(in, nullptr, nullptr);
  g_io_channel_set_buffered(in, FALSE);
  // HUP and ERR are watched too, so a closed input wakes on_input, which then reads EOF and quits.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, st.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_bus, on_name, on_lost, nullptr, nullptr);
  g_main_loop_run(st.loop);
  g_bus_unown_name(owner);
  // Releases the invocations kept while hanging; they were never answered.
  for (auto* inv : st.unanswered) g_object_unref(inv);
  g_io_channel_unref(in);
  g_main_loop_unref(st.loop);
  return 0;
}
