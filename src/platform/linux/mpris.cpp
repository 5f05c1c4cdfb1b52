/*
 * Keeps a cache of the MPRIS players on the session bus and serves snapshots of it. A worker
 * thread, started by the first player_list() call, runs its own GLib main context. There connect()
 * lists bus names, each player name is resolved to its unique owner and read with GetAll, and the
 * NameOwnerChanged, PropertiesChanged and Seeked signals then keep the Player entries current,
 * with coalescing, retry and resync timers asking for fresh reads. Each async call carries a heap
 * CallData naming its player and generation, so a reply meant for a replaced or removed player is
 * dropped. The players map is shared with caller threads under mutex; the rest of the state
 * belongs to the worker thread.
 */
#include "platform/linux/mpris.h"

#include "platform/linux/session_bus.h"

#include "base/utf8.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Has the trailing dot, so it matches bus names and is cut off to get the app id; kNamespace below
// has no dot because the arg0-namespace signal match wants the bare namespace.
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr char kNamespace[] = "org.mpris.MediaPlayer2";
constexpr char kPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerIface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kProps[] = "org.freedesktop.DBus.Properties";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// playerctld mirrors whichever player is active; listing it would show that
// player twice.
bool is_player_name(std::string_view name) {
  // mpris_app_id repeats this check; it is done here too so that names outside the prefix are
  // rejected before any string is built.
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string id = mpris_app_id(name);
  // A name that is exactly the prefix, or has a dot straight after it, gives an empty id and is
  // rejected.
  return !id.empty() && id != "playerctld";
}

// Connection order on the bus: ":1.42" gives (1, 42).
std::pair<std::uint64_t, std::uint64_t> unique_name_order(std::string_view owner) {
  // Anything that is not a parseable unique name gets (max, 0), so it sorts after every real
  // connection; "" and "org.x" both give that.
  std::pair<std::uint64_t, std::uint64_t> order{std::numeric_limits<std::uint64_t>::max(), 0};
  if (owner.empty() || owner[0] != ':') return order;
  auto dot = owner.find('.');
  if (dot == std::string_view::npos) return order;
  std::uint64_t a = 0, b = 0;
  // from_chars stops at the first non-digit without failing, so ":1x.5" still gives (1, 5); only
  // an empty or non-numeric field fails.
  auto ra = std::from_chars(owner.data() + 1, owner.data() + dot, a);
  auto rb = std::from_chars(owner.data() + dot + 1, owner.data() + owner.size(), b);
  if (ra.ec != std::errc() || rb.ec != std::errc()) return order;
  return {a, b};
}

// Turns any integer-like variant into int64, or nullopt for other types and non-finite doubles;
// mpris:length and Position are sent in different integer types by different players.
std::optional<std::int64_t> variant_int(GVariant* v) {
  if (!v) return std::nullopt;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  switch (g_variant_classify(v)) {
    case G_VARIANT_CLASS_INT64: return g_variant_get_int64(v);
    case G_VARIANT_CLASS_UINT64: {
      guint64 u = g_variant_get_uint64(v);
      // A uint64 above INT64_MAX saturates rather than wrapping to a negative value.
      return u > static_cast<guint64>(max) ? max : static_cast<std::int64_t>(u);
    }
    case G_VARIANT_CLASS_INT32: return g_variant_get_int32(v);
    case G_VARIANT_CLASS_UINT32: return g_variant_get_uint32(v);
    case G_VARIANT_CLASS_INT16: return g_variant_get_int16(v);
    case G_VARIANT_CLASS_UINT16: return g_variant_get_uint16(v);
    case G_VARIANT_CLASS_BYTE: return g_variant_get_byte(v);
    case G_VARIANT_CLASS_DOUBLE: {
      double d = g_variant_get_double(v);
      if (!std::isfinite(d)) return std::nullopt;
      // Converting an out-of-range double to int64 is undefined behaviour, so values near the
      // int64 limit (about 9.22e18) are saturated first.
      if (d >= 9.2e18) return max;
      if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

// A player's text cut to MEDIA_TEXT_LIMIT characters (D-Bus strings are UTF-8).
std::string capped_text(const char* s) {
  // A null string is treated as empty, so callers get "" rather than a crash.
  return std::string(base::utf8_prefix(s ? s : "", MEDIA_TEXT_LIMIT));
}

std::optional<std::string> variant_text(GVariant* v) {
  if (!v) return std::nullopt;
  // Object paths are accepted because mpris:trackid is one; any other type, including a string
  // array, gives nullopt.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return capped_text(g_variant_get_string(v, nullptr));
  return std::nullopt;
}

// xesam:artist is a list of names; some players send one string instead.
std::optional<std::string> variant_artist(GVariant* v) {
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    // Empty names are skipped and the rest joined with ", ", so ["A", "", "B"] gives "A, B".
    std::string joined;
    gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      GVariant* item = g_variant_get_child_value(v, i);
      const char* s = g_variant_get_string(item, nullptr);
      if (s && *s) {
        if (!joined.empty()) joined += ", ";
        joined += capped_text(s);
      }
      g_variant_unref(item);
      // Stops collecting once the joined text is well past the limit so a huge list is not walked
      // whole; the final capped_text trims it to MEDIA_TEXT_LIMIT.
      if (joined.size() > 4 * MEDIA_TEXT_LIMIT) break;
    }
    return capped_text(joined.c_str());
  }
  return variant_text(v);
}

std::optional<std::string> non_empty(std::optional<std::string> s) {
  // An empty artist or album counts as absent, so the session reports no value rather than "".
  if (s && s->empty()) return std::nullopt;
  return s;
}

// Microseconds to milliseconds, truncated toward zero.
std::optional<std::int64_t> us_to_ms(std::optional<std::int64_t> us) {
  if (!us) return std::nullopt;
  // Integer division truncates toward zero: 1999999 µs gives 1999 ms and -1500 µs gives -1 ms.
  return *us / 1000;
}

PlaybackState playback_state(std::string_view s) {
  if (s == "Playing") return PlaybackState::playing;
  if (s == "Paused") return PlaybackState::paused;
  if (s == "Stopped") return PlaybackState::stopped;
  // Any other status, including a missing or non-string one, is unknown.
  return PlaybackState::unknown;
}

struct Player {
  // A unique name such as ":1.42"; PropertiesChanged and Seeked are matched to players by
  // comparing it with the signal's sender.
  std::string owner;  // unique bus name; empty until known
  // Set anew by add_player each time the name gets an owner; replies and timers carrying an older
  // generation are ignored.
  std::uint64_t generation = 0;
  // Only answered players are listed; it is set by a successful GetAll and cleared by a failed
  // call.
  bool answered = false;
  // Keeps at most one retry timer per player.
  bool retry_scheduled = false;
  MediaPlayerSession session;  // position_ms is the reading at `anchor`
  std::optional<std::string> track_id;
  // The time at which session.position_ms was true; position_at extrapolates from here.
  Clock::time_point anchor{};
  // Playback rate from the Rate property; only finite doubles are taken.
  double rate = 1.0;
  // The last position the player gave itself, and whether it was playing then.
  std::optional<std::int64_t> reading;
  bool read_while_playing = false;
  // It gave the same position again while playing: it stands still (a track
  // that ended, buffering, a player that always says 0), so it is not reckoned
  // on until it gives another one.
  bool still = false;
};

}  // namespace

std::string mpris_app_id(std::string_view bus_name) {
  // An empty result is what is_player_name uses to reject non-player names.
  if (bus_name.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view rest = bus_name.substr(kPrefix.size());
  // With no further dot, find gives npos and the whole rest is kept: "org.mpris.MediaPlayer2.vlc"
  // gives "vlc".
  return std::string(rest.substr(0, rest.find('.')));
}

struct MprisMediaSessions::Impl {
  explicit Impl(MprisOptions o) : opt(std::move(o)) {
    // The options may hold an empty function; this puts the steady clock in its place.
    if (!opt.now) opt.now = [] { return Clock::now(); };
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    cancellable = g_cancellable_new();
  }

  ~Impl() {
    // Only a started worker needs stopping; otherwise the GLib objects are just released.
    if (thread.joinable()) {
      // Set before the quit so that callbacks still running see it and queue no new timers or
      // reconnects.
      stopping = true;
      // Cancelling makes every outstanding call finish with an error, which run() waits for after
      // the loop quits.
      g_cancellable_cancel(cancellable);
      // The loop is quit from inside its own context, through an idle source, rather than from
      // this thread.
      GSource* s = g_idle_source_new();
      g_source_set_callback(
          s, [](gpointer p) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(p));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(s, ctx);
      g_source_unref(s);
      thread.join();
    }
    g_object_unref(cancellable);
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  MprisOptions opt;
  std::once_flag started;
  std::thread thread;
  // Atomic because the destructor writes it on the caller's thread while worker callbacks read it.
  std::atomic<bool> stopping{false};

  // Also guards first_list_waited; every read or write of players from the worker thread takes it
  // as well.
  std::mutex mutex;  // guards players and first_read_done
  std::condition_variable first_read_cv;
  bool first_read_done = false;
  // Makes only the first snapshot wait for the first reading.
  bool first_list_waited = false;
  std::map<std::string, Player> players;  // by bus name

  // Worker thread only.
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GCancellable* cancellable = nullptr;
  GDBusConnection* conn = nullptr;
  std::vector<guint> subscriptions;
  gulong closed_handler = 0;
  // run() drains the context until this reaches zero, so no callback is left holding a CallData
  // after the Impl is gone.
  int pending = 0;          // calls whose callback has not run yet
  // Reads asked for by signals, made together when the coalescing timer fires:
  // by bus name, the player's generation and whether it is read whole.
  std::map<std::string, std::pair<std::uint64_t, bool>> queued_reads;
  bool flush_scheduled = false;
  // Counts every call of the first discovery chain (ListNames, then GetNameOwner and GetAll for
  // each name found); when it falls to zero the first reading is done.
  int initial_pending = 0;  // calls of the first reading still out
  std::uint64_t next_generation = 1;

  struct CallData {
    Impl* impl;
    std::string name;
    std::uint64_t generation;
    // Marks a call of the first reading, so end_initial counts it down.
    bool initial;
  };

  void start() {
    // The thread starts lazily and only once, however many threads ask for a list concurrently.
    std::call_once(started, [this] { thread = std::thread([this] { run(); }); });
  }

  void run() {
    // Made thread-default so that async calls made on this thread deliver their callbacks through
    // ctx.
    g_main_context_push_thread_default(ctx);
    connect();
    // The resync callback returns G_SOURCE_CONTINUE, so this one timer repeats for the life of the
    // loop.
    if (opt.resync_interval.count() > 0) add_timer(opt.resync_interval, &Impl::on_resync, nullptr);
    g_main_loop_run(loop);
    disconnect();
    // Let every outstanding call end (they were cancelled) before the context goes.
    while (pending > 0) g_main_context_iteration(ctx, TRUE);
    g_main_context_pop_thread_default(ctx);
  }

  void mark_first_read_done() {
    {
      std::lock_guard<std::mutex> l(mutex);
      first_read_done = true;
    }
    // Notified after the lock is released so that the woken waiter can take the mutex at once.
    first_read_cv.notify_all();
  }

  void connect() {
    GError* err = nullptr;
    conn = open_private_session_bus(cancellable, &err);
    if (!conn) {
      g_clear_error(&err);
      // Without a bus no reading will come, so a waiting first snapshot is released at once
      // instead of waiting first_read_wait.
      mark_first_read_done();
      if (!stopping) add_timer(opt.retry_interval, &Impl::on_reconnect, nullptr);
      return;
    }
    closed_handler = g_signal_connect(conn, "closed", G_CALLBACK(&Impl::on_closed), this);
    // The arg0 namespace match lets the bus deliver only owner changes of names under
    // org.mpris.MediaPlayer2.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        conn, kBus, kBus, "NameOwnerChanged", kBusPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &Impl::on_name_owner_changed, this, nullptr));
    // Only property changes of the player interface at the MPRIS object path, from any sender.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        conn, nullptr, kProps, "PropertiesChanged", kPath, kPlayerIface,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_properties_changed, this, nullptr));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        conn, nullptr, kPlayerIface, "Seeked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_seeked, this, nullptr));
    // Counted before the call so that initial_pending cannot touch zero while names found by
    // ListNames are still being added.
    ++initial_pending;
    call(kBus, kBusPath, kBus, "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
         new CallData{this, {}, 0, true}, &Impl::on_list_names);
  }

  void disconnect() {
    if (!conn) return;
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(conn, id);
    subscriptions.clear();
    if (closed_handler) g_signal_handler_disconnect(conn, closed_handler);
    closed_handler = 0;
    g_object_unref(conn);
    conn = nullptr;
  }

  // Every cached player belonged to the lost connection, so all are dropped and found again after
  // reconnecting.
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard<std::mutex> l(self->mutex);
      self->players.clear();
    }
    self->disconnect();
    if (!self->stopping) self->add_timer(self->opt.retry_interval, &Impl::on_reconnect, nullptr);
  }

  static gboolean on_reconnect(Impl* self, CallData*) {
    // The conn check avoids opening a second connection when one already exists.
    if (!self->conn && !self->stopping) self->connect();
    return G_SOURCE_REMOVE;
  }

  // ---- calls and timers ----

  void call(const char* dest, const char* path, const char* iface, const char* method,
            GVariant* params, const GVariantType* reply, CallData* data,
            GAsyncReadyCallback done) {
    // Each call must end in a callback that calls finish(), which decrements this.
    ++pending;
    // NO_AUTO_START keeps the call from launching a service that is not running; the cancellable
    // lets the destructor end calls still out.
    g_dbus_connection_call(conn, dest, path, iface, method, params, reply,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           static_cast<gint>(opt.call_timeout.count()), cancellable, done, data);
  }

  struct TimerData {
    Impl* impl;
    gboolean (*fn)(Impl*, CallData*);
    // The timer owns the CallData; the destroy notify frees both when the source is removed,
    // whether the callback returned REMOVE or the context went away.
    std::unique_ptr<CallData> data;
  };

  void add_timer(std::chrono::milliseconds after, gboolean (*fn)(Impl*, CallData*),
                 CallData* data) {
    GSource* s = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(
        s,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<TimerData*>(p);
          return t->fn(t->impl, t->data.get());
        },
        new TimerData{this, fn, std::unique_ptr<CallData>(data)},
        [](gpointer p) { delete static_cast<TimerData*>(p); });
    g_source_attach(s, ctx);
    g_source_unref(s);
  }

  // Takes the reply of a finished call; null when it failed, and then
  // `refused` tells whether the player answered with an error (rather than not
  // at all). Ends the bookkeeping of the call either way.
  static GVariant* finish(GObject* source, GAsyncResult* res, CallData* data,
                          bool* refused = nullptr) {
    Impl* self = data->impl;
    --self->pending;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    // The bus's own NoReply says that the player did not answer in time.
    if (refused)
      *refused = err && g_dbus_error_is_remote_error(err) &&
                 !g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    g_clear_error(&err);
    return reply;
  }

  void end_initial(const CallData& data) {
    if (!data.initial) return;
    // Calls outside the first reading leave the count alone.
    if (--initial_pending == 0) mark_first_read_done();
  }

  // The player of a call or timer, when it is still the one the call was for.
  Player* player_for(const CallData& data) {
    auto it = players.find(data.name);
    // Must be called with the mutex held. A reply for generation 3 that arrives after the owner
    // changed (now generation 4) gives null and is dropped.
    if (it == players.end() || it->second.generation != data.generation) return nullptr;
    return &it->second;
  }

  // ---- players ----

  // A player appeared or changed its owner: start over with it.
  void add_player(const std::string& name, const std::string& owner, bool initial) {
    std::uint64_t gen = next_generation++;
    {
      std::lock_guard<std::mutex> l(mutex);
      // Resetting the whole entry clears answered, so the player stays out of lists until a fresh
      // GetAll answers.
      Player& p = players[name];
      p = Player{};
      p.owner = owner;
      p.generation = gen;
    }
    // Names found by ListNames come without an owner and are resolved first with GetNameOwner;
    // names from NameOwnerChanged already have one.
    if (owner.empty()) {
      if (initial) ++initial_pending;
      call(kBus, kBusPath, kBus, "GetNameOwner", g_variant_new("(s)", name.c_str()),
           G_VARIANT_TYPE("(s)"), new CallData{this, name, gen, initial}, &Impl::on_name_owner);
    } else {
      get_all(name, gen, initial);
    }
  }

  // Locks the mutex itself, so callers must not hold it.
  void get_all(const std::string& name, std::uint64_t gen, bool initial) {
    std::string owner;
    {
      std::lock_guard<std::mutex> l(mutex);
      auto it = players.find(name);
      // The player may have been removed since the read was asked for; then nothing is sent.
      if (it == players.end()) return;
      owner = it->second.owner;
    }
    if (initial) ++initial_pending;
    // Sent to the unique owner rather than the well-known name, so the reply comes from the
    // connection the entry was made for.
    call(owner.c_str(), kPath, kProps, "GetAll", g_variant_new("(s)", kPlayerIface),
         G_VARIANT_TYPE("(a{sv})"), new CallData{this, name, gen, initial}, &Impl::on_get_all);
  }

  void get_position(const std::string& name, const Player& p) {
    // Reads p.owner without locking, so callers hold the mutex or are on the worker thread.
    call(p.owner.c_str(), kPath, kProps, "Get", g_variant_new("(ss)", kPlayerIface, "Position"),
         G_VARIANT_TYPE("(v)"), new CallData{this, name, p.generation, false},
         &Impl::on_position);
  }

  // A player that did not answer is left out until it answers a later call.
  void player_failed(const CallData& data) {
    // Locks the mutex itself, so callers must not already hold it.
    std::lock_guard<std::mutex> l(mutex);
    Player* p = player_for(data);
    if (!p) return;
    // Clearing answered hides the player from lists and from resync; only on_retry asks it again.
    p->answered = false;
    if (!p->retry_scheduled && !stopping) {
      p->retry_scheduled = true;
      add_timer(opt.retry_interval, &Impl::on_retry,
                new CallData{this, data.name, data.generation, false});
    }
  }

  static gboolean on_retry(Impl* self, CallData* data) {
    bool ask = false;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      if (Player* p = self->player_for(*data)) {
        p->retry_scheduled = false;
        // Asks again only if no other read has answered meanwhile and a connection exists.
        ask = !p->answered && self->conn;
      }
    }
    if (ask) self->get_all(data->name, data->generation, false);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_resync(Impl* self, CallData*) {
    // Keeps the timer running while disconnected so resyncs resume after a reconnect.
    if (!self->conn) return G_SOURCE_CONTINUE;
    std::vector<std::pair<std::string, std::uint64_t>> answered;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      // Unanswered players are skipped here; their retry timers ask them instead.
      for (const auto& [name, p] : self->players)
        if (p.answered) answered.emplace_back(name, p.generation);
    }
    for (auto& [name, gen] : answered) self->get_all(name, gen, false);
    return G_SOURCE_CONTINUE;
  }

  // Asks for a read of the player soon; reads asked for meanwhile are merged.
  void queue_read(const std::string& name, std::uint64_t gen, bool whole) {
    // One entry per name: a differing generation replaces the entry, the same generation merges
    // whole by OR, so a position read and a whole read for generation 5 become one whole read.
    auto [it, added] = queued_reads.try_emplace(name, gen, whole);
    if (!added) {
      if (it->second.first != gen) it->second = {gen, whole};
      else it->second.second = it->second.second || whole;
    }
    // One timer serves every read queued before it fires.
    if (flush_scheduled || stopping) return;
    flush_scheduled = true;
    add_timer(opt.signal_coalesce, &Impl::on_flush_reads, nullptr);
  }

  static gboolean on_flush_reads(Impl* self, CallData*) {
    self->flush_scheduled = false;
    // A moved-from map is only valid, so it is cleared to leave a known-empty queue for later
    // signals.
    auto reads = std::move(self->queued_reads);
    self->queued_reads.clear();
    if (!self->conn) return G_SOURCE_REMOVE;
    for (auto& [name, read] : reads) {
      auto [gen, whole] = read;
      if (whole) {
        // Called without the mutex because get_all takes it itself.
        self->get_all(name, gen, false);
        continue;
      }
      std::lock_guard<std::mutex> l(self->mutex);
      auto it = self->players.find(name);
      // A read queued for an older generation is dropped.
      if (it != self->players.end() && it->second.generation == gen)
        self->get_position(name, it->second);
    }
    return G_SOURCE_REMOVE;
  }

  // Moves the reading to `now` so that a change of state or rate applies from here.
  static void reanchor(Player& p, Clock::time_point now) {
    // position_at must run before the anchor moves, so the time up to now is counted with the old
    // state and rate.
    p.session.position_ms = position_at(p, now);
    p.anchor = now;
  }

  // A position the player gave at `now`; `seeked` when it says it jumped there.
  static void take_reading(Player& p, std::optional<std::int64_t> ms, Clock::time_point now,
                           bool seeked = false) {
    bool playing = p.session.state == PlaybackState::playing;
    // Example: a reading of 5000 ms while playing, then 5000 ms again while still playing, sets
    // still; a Seeked to the same spot does not.
    p.still = !seeked && playing && p.read_while_playing && ms && ms == p.reading;
    p.reading = ms;
    p.read_while_playing = playing;
    p.session.position_ms = ms;
    p.anchor = now;
  }

  static std::optional<std::int64_t> position_at(const Player& p, Clock::time_point now) {
    // Paused, stopped, still or position-less players report the reading unchanged.
    if (!p.session.position_ms || p.session.state != PlaybackState::playing || p.still)
      return p.session.position_ms;
    double elapsed = std::chrono::duration<double, std::milli>(now - p.anchor).count();
    // Example: a reading of 10000 ms taken 2500 ms ago gives 12500 at rate 1.0 and 15000 at rate
    // 2.0.
    double pos = static_cast<double>(*p.session.position_ms) + elapsed * p.rate;
    if (!std::isfinite(pos)) return p.session.position_ms;
    // A known positive length caps the result, so a track that ended does not run past its end.
    if (p.session.length_ms && *p.session.length_ms > 0)
      pos = std::min(pos, static_cast<double>(*p.session.length_ms));
    // The clamp keeps negative rates at 0 and keeps the cast to int64 in range.
    pos = std::clamp(pos, 0.0, 9.2e18);
    return static_cast<std::int64_t>(pos);
  }

  struct Changes {
    bool track = false;
    bool state = false;
    bool position = false;
  };

  // Applies a property map (a GetAll reply or the changes of PropertiesChanged).
  static Changes apply_properties(Player& p, GVariant* dict, Clock::time_point now) {
    Changes ch;
    std::optional<std::int64_t> reading;
    // Folds elapsed time in under the old state and rate before this map can change them.
    reanchor(p, now);
    GVariantIter iter;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, dict);
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      std::string_view k = key;
      if (k == "PlaybackStatus") {
        auto s = variant_text(value);
        PlaybackState st = s ? playback_state(*s) : PlaybackState::unknown;
        // Once any key in the map changes something, the flag stays set.
        ch.state = ch.state || st != p.session.state;
        p.session.state = st;
      } else if (k == "Rate") {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE) &&
            std::isfinite(g_variant_get_double(value)))
          p.rate = g_variant_get_double(value);
      } else if (k == "Position") {
        // Kept until the end of the loop, so take_reading sees the state from this same map.
        reading = us_to_ms(variant_int(value));
        ch.position = true;
      } else if (k == "Metadata" && g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT)) {
        GVariant* title = g_variant_lookup_value(value, "xesam:title", nullptr);
        GVariant* artist = g_variant_lookup_value(value, "xesam:artist", nullptr);
        GVariant* album = g_variant_lookup_value(value, "xesam:album", nullptr);
        GVariant* length = g_variant_lookup_value(value, "mpris:length", nullptr);
        GVariant* track_id = g_variant_lookup_value(value, "mpris:trackid", nullptr);
        std::string new_title = variant_text(title).value_or("");
        auto new_id = variant_text(track_id);
        // A change of title or trackid is taken as a new track; artist, album and length changes
        // alone are not.
        ch.track = ch.track || new_title != p.session.title || new_id != p.track_id;
        p.session.title = std::move(new_title);
        p.track_id = std::move(new_id);
        p.session.artist = non_empty(variant_artist(artist));
        p.session.album = non_empty(variant_text(album));
        p.session.length_ms = us_to_ms(variant_int(length));
        for (GVariant* v : {title, artist, album, length, track_id})
          if (v) g_variant_unref(v);
      }
      g_variant_unref(value);
    }
    // Forgets the old reading, so the same position on a new track is not taken as standing still.
    if (ch.track) {
      p.reading.reset();
      p.still = false;
    }
    if (ch.position) take_reading(p, reading, now);
    return ch;
  }

  // ---- call replies ----

  static void on_list_names(GObject* source, GAsyncResult* res, gpointer user) {
    std::unique_ptr<CallData> data(static_cast<CallData*>(user));
    Impl* self = data->impl;
    GVariant* reply = finish(source, res, data.get());
    // Replies that arrive while stopping are dropped; end_initial still runs so the count stays
    // balanced.
    if (reply && !self->stopping) {
      GVariant* names = g_variant_get_child_value(reply, 0);
      gsize n = g_variant_n_children(names);
      for (gsize i = 0; i < n; ++i) {
        GVariant* item = g_variant_get_child_value(names, i);
        std::string name = g_variant_get_string(item, nullptr);
        g_variant_unref(item);
        bool known;
        {
          std::lock_guard<std::mutex> l(self->mutex);
          known = self->players.count(name) > 0;
        }
        // Names already cached, for example added by NameOwnerChanged before this reply, are kept
        // rather than reset.
        if (is_player_name(name) && !known) self->add_player(name, {}, true);
      }
      g_variant_unref(names);
    }
    if (reply) g_variant_unref(reply);
    self->end_initial(*data);
  }

  static void on_name_owner(GObject* source, GAsyncResult* res, gpointer user) {
    std::unique_ptr<CallData> data(static_cast<CallData*>(user));
    Impl* self = data->impl;
    GVariant* reply = finish(source, res, data.get());
    if (reply && !self->stopping) {
      const char* owner = nullptr;
      g_variant_get(reply, "(&s)", &owner);
      bool ask = false;
      {
        std::lock_guard<std::mutex> l(self->mutex);
        Player* p = self->player_for(*data);
        // The owner is set only while the entry still lacks one, so a newer owner is not
        // overwritten.
        if (p && p->owner.empty()) {
          p->owner = owner;
          ask = true;
        }
      }
      // Passes the initial flag on, so the GetAll joins the first reading and the count reaches
      // zero only after it answers.
      if (ask) self->get_all(data->name, data->generation, data->initial);
    }
    if (reply) g_variant_unref(reply);
    self->end_initial(*data);
  }

  static void on_get_all(GObject* source, GAsyncResult* res, gpointer user) {
    std::unique_ptr<CallData> data(static_cast<CallData*>(user));
    Impl* self = data->impl;
    GVariant* reply = finish(source, res, data.get());
    if (!self->stopping) {
      if (reply) {
        GVariant* dict = g_variant_get_child_value(reply, 0);
        std::lock_guard<std::mutex> l(self->mutex);
        if (Player* p = self->player_for(*data)) {
          // Set on each successful GetAll, since add_player resets the entry.
          p->session.app_id = mpris_app_id(data->name);
          apply_properties(*p, dict, self->opt.now());
          // Makes the player visible to lists from now on.
          p->answered = true;
        }
        g_variant_unref(dict);
      } else {
        // Called outside the mutex, which player_failed takes itself.
        self->player_failed(*data);
      }
    }
    if (reply) g_variant_unref(reply);
    self->end_initial(*data);
  }

  static void on_position(GObject* source, GAsyncResult* res, gpointer user) {
    std::unique_ptr<CallData> data(static_cast<CallData*>(user));
    Impl* self = data->impl;
    bool refused = false;
    GVariant* reply = finish(source, res, data.get(), &refused);
    // A player without a readable position still answers: its position goes
    // on being reckoned from the last reading.
    if (!self->stopping && !refused) {
      if (reply) {
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        std::lock_guard<std::mutex> l(self->mutex);
        if (Player* p = self->player_for(*data)) {
          take_reading(*p, us_to_ms(variant_int(v)), self->opt.now());
        }
        g_variant_unref(v);
      } else {
        self->player_failed(*data);
      }
    }
    if (reply) g_variant_unref(reply);
  }

  // ---- signals ----

  static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* params, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (!is_player_name(name)) return;
    // An empty new owner means the name was released; pending replies for it then find no entry.
    if (*new_owner == '\0') {
      std::lock_guard<std::mutex> l(self->mutex);
      self->players.erase(name);
      return;
    }
    // A new or changed owner starts the player over under a new generation.
    self->add_player(name, new_owner, false);
  }

  static void on_properties_changed(GDBusConnection*, const gchar* sender, const gchar*,
                                    const gchar*, const gchar*, GVariant* params, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    GVariant* invalidated = g_variant_get_child_value(params, 2);
    bool any_invalidated = g_variant_n_children(invalidated) > 0;
    std::vector<std::pair<std::string, std::uint64_t>> reread, ask_position;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      Clock::time_point now = self->opt.now();
      for (auto& [name, p] : self->players) {
        // Several names can share one owner, and each of their entries gets the change.
        if (p.owner != sender) continue;
        if (!p.answered) {
          // Never read whole: read it now rather than trust a partial change.
          reread.emplace_back(name, p.generation);
          continue;
        }
        Changes ch = apply_properties(p, changed, now);
        // A new track starts at 0 unless the change says where it is.
        if (ch.track && !ch.position) {
          p.session.position_ms = 0;
          p.anchor = now;
        }
        // Invalidated properties come without values, so the player is read whole; a new track or
        // state asks only for Position, which players need not signal.
        if (any_invalidated) reread.emplace_back(name, p.generation);
        else if (ch.track || ch.state) ask_position.emplace_back(name, p.generation);
      }
    }
    g_variant_unref(changed);
    g_variant_unref(invalidated);
    for (auto& [name, gen] : reread) self->queue_read(name, gen, true);
    for (auto& [name, gen] : ask_position) self->queue_read(name, gen, false);
  }

  static void on_seeked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar*, GVariant* params, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(x)"))) return;
    gint64 us = 0;
    g_variant_get(params, "(x)", &us);
    std::lock_guard<std::mutex> l(self->mutex);
    Clock::time_point now = self->opt.now();
    for (auto& [name, p] : self->players) {
      if (p.owner != sender) continue;
      // Integer division truncates toward zero, as us_to_ms does; seeked keeps a jump to the same
      // spot from counting as still.
      take_reading(p, us / 1000, now, /*seeked=*/true);
    }
  }

  // ---- the snapshot ----

  // The answered players in the order they joined the bus, each owner once.
  // Called with the mutex held.
  std::vector<const Player*> ordered_players(std::unique_lock<std::mutex>& l) {
    if (!first_list_waited) {
      // wait_for releases the mutex while waiting and gives up after first_read_wait; only the
      // first snapshot ever waits.
      first_read_cv.wait_for(l, opt.first_read_wait, [&] { return first_read_done; });
      first_list_waited = true;
    }
    using Order = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<std::pair<Order, const Player*>> order;
    // Entries without an owner are skipped; their GetNameOwner has not answered yet.
    for (const auto& [name, p] : players)
      if (p.answered && !p.owner.empty()) order.emplace_back(unique_name_order(p.owner), &p);
    // Stable sort, so names with the same owner keep the map's name order and the first of them is
    // the one listed.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Player*> out;
    // The string_views point into the players' owner strings, which stay valid while the lock is
    // held.
    std::set<std::string_view> owners;
    for (const auto& [_, player] : order)
      // One player may own several names; list it once.
      if (owners.insert(player->owner).second) out.push_back(player);
    return out;
  }

  std::vector<MediaPlayerSession> list() {
    std::vector<MediaPlayerSession> out;
    // The sessions are moved out of the temporary MprisPlayer list, so both lists come from the
    // same snapshot.
    for (auto& p : player_list()) out.push_back(std::move(p.session));
    return out;
  }

  std::vector<MprisPlayer> player_list() {
    // The first call starts the worker, and ordered_players then waits for its first reading.
    start();
    std::unique_lock<std::mutex> l(mutex);
    Clock::time_point now = opt.now();
    std::vector<MprisPlayer> out;
    for (const Player* p : ordered_players(l)) {
      out.push_back({p->owner, p->session.app_id, p->session.state, p->session});
      // The cached position is replaced by the one reckoned to now; the cache itself is not
      // changed.
      out.back().session.position_ms = position_at(*p, now);
    }
    return out;
  }
};

MprisMediaSessions::MprisMediaSessions(MprisOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

MprisMediaSessions::~MprisMediaSessions() = default;

std::vector<MediaPlayerSession> MprisMediaSessions::list_sessions() { return impl_->list(); }

std::vector<MprisPlayer> MprisMediaSessions::players() { return impl_->player_list(); }

}  // namespace platform
