/*
 * Shows desktop notices over the session bus, using a private connection driven by one worker
 * thread with its own GLib main context. show() gets a connection reference through connection(),
 * which posts a connect job to the worker and waits on a condition variable. current_server() then
 * caches the unique name and markup support of the instance owning the service name, and Notify
 * goes straight to that unique name. Signal callbacks on the worker pass clicks, closes and owner
 * changes to the handlers set through on_click, on_closed and on_retry. A failed service start
 * sets a doubling back-off; a worker timer runs the retry handler when it ends, and a new owner of
 * the name cancels the wait.
 */
#include "platform/linux/notifications_dbus.h"

#include "platform/linux/session_bus.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kIface[] = "org.freedesktop.Notifications";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
// Label of the body-click action; servers show it at most in a menu.
constexpr char kBodyLabel[] = "Open";
// How long a caller waits for the worker to open the bus connection.
constexpr auto CONNECT_WAIT = std::chrono::seconds(5);

// Takes ownership of e and frees it. strip_remote_error removes the D-Bus error-name prefix that
// GDBus puts in front of remote messages, so only the readable text remains. A null error gives a
// fixed text.
std::string take_error(GError* e) {
  if (!e) return "unknown error";
  g_dbus_error_strip_remote_error(e);
  std::string text = e->message ? e->message : "unknown error";
  g_error_free(e);
  return text;
}

// GVariant strings must be valid UTF-8; bad bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
  // A length of -1 reads up to the first NUL, so bytes after an embedded NUL are dropped.
  gchar* fixed = g_utf8_make_valid(text.c_str(), -1);
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// Uses the urgency byte values of the notification spec. The trailing return covers a value
// outside the enum's cases and falls back to normal.
guchar urgency_byte(NoticeUrgency u) {
  switch (u) {
    case NoticeUrgency::low: return 0;
    case NoticeUrgency::normal: return 1;
    case NoticeUrgency::critical: return 2;
  }
  return 1;
}

// The arguments of Notify: (susssasa{sv}i).
GVariant* notify_args(const DbusNotificationsOptions& opt, std::uint32_t replaces_id,
                      const Notice& n, bool markup) {
  // Actions go as a flat list of key and label pairs. A clickable notice gets the body-click key
  // first, so a click on the body comes back through ActionInvoked as that key.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (n.clickable) {
    g_variant_builder_add(&actions, "s", NOTICE_BODY_KEY);
    g_variant_builder_add(&actions, "s", kBodyLabel);
  }
  for (const NoticeButton& b : n.buttons) {
    g_variant_builder_add(&actions, "s", valid_utf8(b.key).c_str());
    g_variant_builder_add(&actions, "s", valid_utf8(b.label).c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency_byte(n.urgency)));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(valid_utf8(opt.desktop_entry).c_str()));
  // suppress-sound and image-path are sent only when the notice asks for them; urgency and
  // desktop-entry are always sent.
  if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (!n.image_url.empty())
    g_variant_builder_add(&hints, "{sv}", "image-path",
                          g_variant_new_string(valid_utf8(n.image_url).c_str()));
  std::string body = valid_utf8(n.body);
  // A server that reads markup would take &, < and > as markup, so the body is escaped only for
  // such servers; others get the text as is.
  if (markup) body = notice_markup_escape(body);
  const std::string& icon = n.icon_url.empty() ? opt.icon_name : n.icon_url;
  // Passing the builders by pointer ends them into the message. The last argument is the expiry: 0
  // keeps a notice that stays until closed, and -1 leaves the time to the server.
  return g_variant_new("(susssasa{sv}i)", valid_utf8(opt.app_name).c_str(), replaces_id,
                       valid_utf8(icon).c_str(), valid_utf8(n.title).c_str(), body.c_str(),
                       &actions, &hints, static_cast<gint32>(n.stays ? 0 : -1));
}

// Both errors mean nobody owns the service name at the moment, so the bus cannot route the call.
bool server_gone(const GError* e) {
  return e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// The text of a failed call; a name without an owner says so in the
// program's own words, so that callers can tell it apart.
std::string call_error(GError* e) {
  if (!server_gone(e)) return take_error(e);
  g_error_free(e);
  return NO_NOTICE_SERVER;
}

// The bus could not start the service, or it did not answer in time (a slow
// start, or a start that hangs).
bool start_failed(const GError* e) {
  // A null error is no start failure. The range check relies on the SPAWN codes from EXEC_FAILED
  // through NO_MEMORY being contiguous in GLib's enum. NO_REPLY, TIMEOUT and TIMED_OUT cover a
  // start that took too long.
  if (!e) return false;
  if (e->domain == G_DBUS_ERROR)
    return (e->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && e->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY) ||
           e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT ||
           e->code == G_DBUS_ERROR_TIMED_OUT;
  // A time-out of the local synchronous send arrives in the GIO domain instead of the D-Bus one.
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged: none of their bytes
// equals these ASCII characters. Example: "a<b & c" becomes "a&lt;b &amp; c".
std::string notice_markup_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Fields under the mutex are shared between callers' threads and the worker. The subscription
// fields are touched only on the worker.
struct DbusNotifications::Impl {
  // The context and loop are created here, but the worker thread starts only on first use, through
  // start().
  explicit Impl(DbusNotificationsOptions o) : opt(std::move(o)) {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
  }

  // The quit is posted to the worker so the loop ends from inside its own context, and join waits
  // until run() has closed the connection. The timer is dropped only after the join, so
  // on_wait_over cannot run while the context is released.
  ~Impl() {
    if (thread.joinable()) {
      post([](Impl* self) { g_main_loop_quit(self->loop); });
      thread.join();
    }
    {
      std::lock_guard<std::mutex> l(mutex);
      drop_wait_timer();
    }
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  // The service instance whose capabilities are known.
  struct Server {
    std::string name;  // unique bus name
    bool markup = false;
  };

  DbusNotificationsOptions opt;
  // Lets start() spawn the worker at most once, even when several threads call it.
  std::once_flag started;
  std::thread thread;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;

  std::mutex mutex;  // guards everything below
  std::condition_variable connected_cv;
  GDBusConnection* conn = nullptr;  // replaced only on the worker
  // True while a posted connect job has not finished; it keeps concurrent callers from posting a
  // second one.
  bool connecting = false;
  std::string connect_error;
  Server server;  // name empty: ask again
  // Before this the bus is not asked to start the service.
  std::optional<std::chrono::steady_clock::time_point> no_start_until;
  // Length of the next wait after a failed start. It is 0 until the first failure, then doubles
  // after each failure up to start_backoff_max.
  std::chrono::milliseconds next_backoff{0};
  // Ends that wait: a timer on the worker that runs the retry handler.
  GSource* wait_timer = nullptr;
  ClickHandler handler;
  ClosedHandler closed_handler;
  RetryHandler retry_handler;

  // Worker thread only.
  std::vector<guint> subscriptions;
  // The connection that the ids in subscriptions belong to. It is needed to unsubscribe them after
  // conn has been swapped out.
  GDBusConnection* subscribed_on = nullptr;

  void start() {
    std::call_once(started, [this] { thread = std::thread([this] { run(); }); });
  }

  // Makes ctx the thread-default context, so the connection and signal subscriptions made on the
  // worker deliver their callbacks here. After the loop quits, conn is taken under the mutex so
  // callers see no connection. Then subscriptions are dropped and the connection is closed
  // synchronously before the context is popped.
  void run() {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    GDBusConnection* c = nullptr;
    {
      std::lock_guard<std::mutex> l(mutex);
      std::swap(c, conn);
    }
    drop_subscriptions();
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_main_context_pop_thread_default(ctx);
  }

  // Runs fn on the worker.
  void post(void (*fn)(Impl*)) {
    // Job carries the Impl pointer and the function through the C callback. The destroy notify
    // deletes it once the idle source has run or been destroyed.
    struct Job {
      Impl* self;
      void (*fn)(Impl*);
    };
    // An idle source on ctx runs once, on the worker's next loop iteration. The unref after attach
    // leaves the context holding the source's reference.
    GSource* s = g_idle_source_new();
    g_source_set_callback(
        s,
        [](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          job->fn(job->self);
          return G_SOURCE_REMOVE;
        },
        new Job{this, fn}, [](gpointer p) { delete static_cast<Job*>(p); });
    g_source_attach(s, ctx);
    g_source_unref(s);
  }

  // Worker: opens a fresh connection when there is none or it was closed.
  static void connect_on_worker(Impl* self) {
    // With a live connection there is nothing to do, but waiters are still woken, because they
    // wait for connecting to turn false.
    GDBusConnection* old = nullptr;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      if (self->conn && !g_dbus_connection_is_closed(self->conn)) {
        self->connecting = false;
        self->connected_cv.notify_all();
        return;
      }
      std::swap(old, self->conn);
    }
    // Subscriptions on the old connection are removed before its reference is dropped.
    self->drop_subscriptions();
    if (old) g_object_unref(old);

    GError* err = nullptr;
    // Opened outside the mutex because it blocks; callers meanwhile wait on connected_cv.
    GDBusConnection* fresh = open_private_session_bus(nullptr, &err);
    std::string why;
    if (fresh) {
      // Subscribing before conn is published puts the click listener in place before show() can
      // send a notice on the new connection.
      self->subscribe(fresh);
    } else {
      why = take_error(err);
    }
    std::lock_guard<std::mutex> l(self->mutex);
    self->conn = fresh;
    self->connect_error = "couldn't reach the session bus: " + why;
    // A new connection, or none, clears the cached server, so the next show() asks GetCapabilities
    // again.
    self->server = {};
    self->connecting = false;
    self->connected_cv.notify_all();
  }

  // Makes three subscriptions: ActionInvoked and NotificationClosed from any sender on the
  // notification path, and the bus's NameOwnerChanged with arg0 matched to the service name, which
  // reports each new or lost owner.
  void subscribe(GDBusConnection* c) {
    subscribed_on = c;
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        c, nullptr, kIface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_action_invoked, this, nullptr));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        c, nullptr, kIface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_notification_closed, this, nullptr));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        c, kBus, kBus, "NameOwnerChanged", kBusPath, kName, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_owner_changed, this, nullptr));
  }

  void drop_subscriptions() {
    if (!subscribed_on) return;
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(subscribed_on, id);
    subscriptions.clear();
    subscribed_on = nullptr;
  }

  // The sender's unique name is paired with the id in ShownNotice, so it can be matched against a
  // notice's shown_by. Params of another type are ignored. The handler is copied under the mutex
  // and called outside it, so it may call show() without deadlocking on the mutex.
  static void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    // &s borrows the key from params, so it stays valid only during this callback.
    g_variant_get(params, "(u&s)", &id, &key);
    ClickHandler h;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      h = self->handler;
    }
    if (h) h(ShownNotice{id, sender}, key);
  }

  static void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*,
                                     const gchar*, const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    ClosedHandler h;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      h = self->closed_handler;
    }
    if (h) h(ShownNotice{id, sender});
  }

  // Any owner change clears the cached server. A non-empty new owner means a server now holds the
  // name: a pending start wait is cancelled, the back-off resets to start_backoff, and the retry
  // handler runs. An empty owner means the server left, and only the cache is cleared.
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Stays empty if params has an unexpected type, which is then handled like a lost name.
    const gchar* new_owner = "";
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)")))
      g_variant_get(params, "(&s&s&s)", nullptr, nullptr, &new_owner);
    RetryHandler h;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      self->server = {};
      if (*new_owner) {
        h = self->retry_handler;
        self->drop_wait_timer();
        self->no_start_until.reset();
        self->next_backoff = self->opt.start_backoff;
      }
    }
    if (h) h();
  }

  // A new reference to the open connection, opening one when needed.
  base::Result<GDBusConnection*> connection() {
    start();
    std::unique_lock<std::mutex> l(mutex);
    if ((!conn || g_dbus_connection_is_closed(conn)) && g_main_context_is_owner(ctx)) {
      // A click handler showing a notice: the worker cannot wait for itself.
      l.unlock();
      connect_on_worker(this);
      l.lock();
    }
    if (!conn || g_dbus_connection_is_closed(conn)) {
      if (!connecting) {
        connecting = true;
        post(&Impl::connect_on_worker);
      }
      // The predicate guards against spurious wakeups, and notify_all wakes every caller waiting
      // on the same attempt.
      connected_cv.wait_for(l, CONNECT_WAIT, [&] { return !connecting; });
      if (!conn) return base::error(connecting ? "the session bus didn't answer" : connect_error);
    }
    return static_cast<GDBusConnection*>(g_object_ref(conn));
  }

  // The instance that owns the service name now and whether it reads markup.
  base::Result<Server> current_server(GDBusConnection* c) {
    {
      std::lock_guard<std::mutex> l(mutex);
      if (!server.name.empty()) return server;
    }
    const bool may_start = may_start_service();
    GDBusMessage* call = g_dbus_message_new_method_call(kName, kPath, kIface, "GetCapabilities");
    // During a back-off, NO_AUTO_START keeps the bus from launching the service, so the call only
    // reaches a server that is already running.
    if (!may_start) g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    GError* err = nullptr;
    // Sent to the well-known name, so the bus routes it to the current owner; the reply's sender
    // then gives that owner's unique name.
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        c, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(opt.call_timeout.count()),
        nullptr, nullptr, &err);
    g_object_unref(call);
    // An error reply arrives as a message, not as a failed send. to_gerror moves it into err and
    // the reply is dropped, so both kinds of failure take the same path.
    if (reply && g_dbus_message_to_gerror(reply, &err)) g_clear_object(&reply);
    if (!reply) return base::error(capabilities_error(err, may_start));
    Server found;
    const gchar* sender = g_dbus_message_get_sender(reply);
    GVariant* body = g_dbus_message_get_body(reply);
    if (sender) found.name = sender;
    // The capabilities are scanned only for body-markup; a body of another type leaves markup
    // false.
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* it = nullptr;
      const gchar* cap = nullptr;
      g_variant_get(body, "(as)", &it);
      while (g_variant_iter_loop(it, "&s", &cap))
        if (g_strcmp0(cap, "body-markup") == 0) found.markup = true;
      g_variant_iter_free(it);
    }
    g_object_unref(reply);
    if (found.name.empty()) return base::error("the notification service has no name");
    std::lock_guard<std::mutex> l(mutex);
    server = found;
    return found;
  }

  // Whether the bus may start the service now.
  bool may_start_service() {
    std::lock_guard<std::mutex> l(mutex);
    // With no deadline set, starts are allowed. opt.now lets the clock be replaced.
    return !no_start_until || opt.now() >= *no_start_until;
  }

  // The text of a failed GetCapabilities: a start that failed is no server,
  // and the next start waits.
  std::string capabilities_error(GError* e, bool tried_start) {
    if (!start_failed(e)) return call_error(e);
    if (tried_start) {
      g_dbus_error_strip_remote_error(e);
      std::lock_guard<std::mutex> l(mutex);
      if (next_backoff.count() <= 0) next_backoff = opt.start_backoff;
      no_start_until = opt.now() + next_backoff;
      time_wait(next_backoff);
      std::fprintf(stderr,
                   "notifications: the notification service didn't start: %s; trying again in "
                   "%g s\n",
                   e->message ? e->message : "unknown error",
                   std::chrono::duration<double>(next_backoff).count());
      next_backoff = std::min(next_backoff * 2, opt.start_backoff_max);
    }
    g_error_free(e);
    return NO_NOTICE_SERVER;
  }

  // Runs the retry handler once `wait` is over; the caller holds the mutex.
  void time_wait(std::chrono::milliseconds wait) {
    // Replaces an earlier timer, so only one wait is pending. The reference stays in wait_timer so
    // the source can be destroyed later.
    drop_wait_timer();
    // The milliseconds are narrowed to guint, the unit g_timeout_source_new takes.
    wait_timer = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(wait_timer, &Impl::on_wait_over, this, nullptr);
    g_source_attach(wait_timer, ctx);
  }

  // The caller holds the mutex.
  void drop_wait_timer() {
    if (!wait_timer) return;
    // Destroy detaches the source from the context so it does not fire; unref releases the
    // reference kept by time_wait.
    g_source_destroy(wait_timer);
    g_source_unref(wait_timer);
    wait_timer = nullptr;
  }

  static gboolean on_wait_over(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    RetryHandler h;
    {
      std::lock_guard<std::mutex> l(self->mutex);
      // Checked under the mutex, so only the timer still recorded as the pending wait clears it
      // and calls the handler.
      if (self->wait_timer != g_main_current_source()) return G_SOURCE_REMOVE;
      // Releases the reference held in wait_timer. Returning G_SOURCE_REMOVE lets the context drop
      // its own reference.
      g_source_unref(self->wait_timer);
      self->wait_timer = nullptr;
      h = self->retry_handler;
    }
    if (h) h();
    return G_SOURCE_REMOVE;
  }

  // Clears the cache only if it still names that instance, so a server found meanwhile by another
  // thread is kept.
  void forget_server(const std::string& name) {
    std::lock_guard<std::mutex> l(mutex);
    if (server.name == name) server = {};
  }

  base::Result<ShownNotice> show(const Notice& notice,
                                 const std::optional<ShownNotice>& replaces) {
    // Runs at most two rounds. The second happens only when the cached instance left between
    // GetCapabilities and Notify.
    for (int attempt = 0;; ++attempt) {
      auto c = connection();
      if (!c) return base::error(c.error());
      auto srv = current_server(*c);
      if (!srv) {
        g_object_unref(*c);
        return base::error(srv.error());
      }
      // An id of another server instance may name someone else's notice there.
      std::uint32_t replaces_id = replaces && replaces->shown_by == srv->name ? replaces->id : 0;
      GError* err = nullptr;
      // A unique name cannot be started by the bus, so with NO_AUTO_START the call either reaches
      // this instance or fails.
      GVariant* reply = g_dbus_connection_call_sync(
          *c, srv->name.c_str(), kPath, kIface, "Notify",
          notify_args(opt, replaces_id, notice, srv->markup), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(opt.call_timeout.count()), nullptr,
          &err);
      // Releases the reference from connection() before the round returns or retries.
      g_object_unref(*c);
      if (reply) {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        return ShownNotice{id, srv->name};
      }
      // The instance left since its capabilities were read: ask whoever owns the name now.
      if (attempt == 0 && server_gone(err)) {
        g_error_free(err);
        forget_server(srv->name);
        continue;
      }
      return base::error(call_error(err));
    }
  }

  void close(const ShownNotice& notice) {
    // An empty shown_by names no instance to send the call to.
    if (notice.shown_by.empty()) return;
    GDBusConnection* c = nullptr;
    {
      std::lock_guard<std::mutex> l(mutex);
      // Uses only an existing connection. close never opens one, so a close before any connection
      // exists does nothing.
      if (conn) c = static_cast<GDBusConnection*>(g_object_ref(conn));
    }
    if (!c) return;
    // No callback: sent without expecting a reply, so nobody waits.
    g_dbus_connection_call(c, notice.shown_by.c_str(), kPath, kIface, "CloseNotification",
                           g_variant_new("(u)", notice.id), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           static_cast<gint>(opt.call_timeout.count()), nullptr, nullptr, nullptr);
    g_object_unref(c);
  }

  // Unlike on_closed and on_retry, setting a click handler also starts connecting.
  void set_handler(ClickHandler h) {
    start();
    std::lock_guard<std::mutex> l(mutex);
    handler = std::move(h);
    // Listen for clicks before the first notice goes out.
    if (!conn && !connecting) {
      connecting = true;
      post(&Impl::connect_on_worker);
    }
  }
};

DbusNotifications::DbusNotifications(DbusNotificationsOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

DbusNotifications::~DbusNotifications() = default;

base::Result<ShownNotice> DbusNotifications::show(const Notice& notice,
                                                  const std::optional<ShownNotice>& replaces) {
  return impl_->show(notice, replaces);
}

void DbusNotifications::close(const ShownNotice& notice) { impl_->close(notice); }

void DbusNotifications::on_click(ClickHandler handler) { impl_->set_handler(std::move(handler)); }

// Starts the worker and swaps the handler under the mutex; the signal callbacks copy it under the
// same mutex before calling it.
void DbusNotifications::on_closed(ClosedHandler handler) {
  impl_->start();
  std::lock_guard<std::mutex> l(impl_->mutex);
  impl_->closed_handler = std::move(handler);
}

// Same pattern as on_closed; the retry handler is called from the worker, by on_owner_changed and
// on_wait_over.
void DbusNotifications::on_retry(RetryHandler handler) {
  impl_->start();
  std::lock_guard<std::mutex> l(impl_->mutex);
  impl_->retry_handler = std::move(handler);
}

}  // namespace platform
