/*
 * Runs a fake desktop notification service on a thread of its own with its own GMainContext and
 * private session-bus connection. The constructor starts that thread and blocks until run() has
 * connected, registered the object and tried for up to about two seconds to own the well-known
 * name. On the server thread, on_call records Notify and CloseNotification calls into Impl under
 * its mutex and wakes waiters through the condition variable. On the test thread, the accessors
 * copy those records under the same mutex, and click and dismiss emit signals on a referenced copy
 * of the connection. The destructor queues a quit on the server's context and joins the thread.
 */
#include "dbus/fake_notification_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace testing_notify {
namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kIface[] = "org.freedesktop.Notifications";

// Only the first and only interface in this data is registered.
const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Opens a new connection instead of the shared session-bus object, so the server and each impostor
// get unique names of their own. It returns nullptr when there is no session bus address or the
// connection fails. Exit-on-close is turned off so a bus that goes away does not end the test
// process.
GDBusConnection* open_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  // MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which gives the connection its
  // unique name.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

// A round trip to the bus: everything this connection sent before has been
// routed once it returns.
void sync_with_bus(GDBusConnection* c) {
  // GetId is a cheap call to the bus daemon. The bus handles this connection's messages in order,
  // so the reply comes after all earlier messages have been routed. A failure or the 5 s timeout
  // is ignored.
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace

// All state shared between the server thread and test threads.
struct FakeNotificationServer::Impl {
  FakeServerOptions opt;
  std::thread thread;
  // The server's own context and loop. run() makes the context thread-default before it opens the
  // connection, so GDBus dispatches this object's method calls to the server thread.
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);

  // Guards every field below; it is mutable so the const accessors can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool started = false;
  bool owns_name = false;
  std::string unique_name;
  GDBusConnection* conn = nullptr;
  std::vector<NotifyCall> calls;
  // Counts every Notify call. The calls list and on_screen grow only when opt.keep_calls is set.
  std::size_t call_count = 0;
  std::vector<std::uint32_t> closed;
  // Filled by Notify only when opt.keep_calls is set, and emptied by CloseNotification and
  // dismiss. It decides both replacement and where click and dismiss send their signals.
  std::map<std::uint32_t, std::string> on_screen;  // id → the client that showed it
  int capability_queries = 0;
  // Ids start at 1 because a replaces_id of 0 means "no replacement".
  std::uint32_t next_id = 1;

  // Server-thread body. It publishes its results under the lock and sets started even when the
  // connection failed, so the constructor never waits forever; ok() then reports false.
  void run() {
    g_main_context_push_thread_default(ctx);
    GDBusConnection* c = open_connection();
    guint registration = 0;
    bool owned = false;
    if (c) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(c, kPath, info->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      owned = request_name(c);
    }
    {
      std::lock_guard<std::mutex> l(mutex);
      conn = c;
      owns_name = owned;
      if (c) unique_name = g_dbus_connection_get_unique_name(c);
      started = true;
    }
    changed.notify_all();
    // Runs until the destructor's idle source quits the loop.
    g_main_loop_run(loop);
    // Clears conn under the lock after closing, so later click and dismiss calls find no
    // connection and return. A call that has already taken its own reference keeps the object
    // alive until it is done.
    if (c) {
      if (registration) g_dbus_connection_unregister_object(c, registration);
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      std::lock_guard<std::mutex> l(mutex);
      conn = nullptr;
    }
    if (c) g_object_unref(c);
    g_main_context_pop_thread_default(ctx);
  }

  // The name may still be held by a server that was just stopped.
  static bool request_name(GDBusConnection* c) {
    // Asks with DO_NOT_QUEUE up to 100 times, 20 ms apart (about 2 s). Only an answer of 1
    // (primary owner) succeeds. Any other answer, or a failed call that leaves answer at 0, leads
    // to another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      if (answer == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs on the server thread, with data set to the Impl that registered the object.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string m = method;
    // Always advertises actions and body; body-markup is added only with opt.body_markup.
    if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "actions");
      g_variant_builder_add(&b, "s", "body");
      if (self->opt.body_markup) g_variant_builder_add(&b, "s", "body-markup");
      {
        std::lock_guard<std::mutex> l(self->mutex);
        ++self->capability_queries;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (m == "Notify") {
      std::uint32_t id = self->record_notify(sender, params);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    } else if (m == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard<std::mutex> l(self->mutex);
        self->closed.push_back(id);
        self->on_screen.erase(id);
      }
      self->changed.notify_all();
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv,
                                            g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
    }
  }

  // The arguments are parsed before taking the lock. Strings read with &s point into params and
  // are copied into call at once. The actions iterator and hints are owned here and freed. A hint
  // that is absent or has another type leaves its field at its default.
  std::uint32_t record_notify(const gchar* sender, GVariant* params) {
    NotifyCall call;
    call.sender = sender ? sender : "";
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &body,
                  &actions, &hints, &call.expire_timeout);
    call.app_name = app;
    call.app_icon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* a = nullptr;
    while (g_variant_iter_loop(actions, "&s", &a)) call.actions.push_back(a);
    g_variant_iter_free(actions);
    guchar urgency = 0;
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) call.urgency = urgency;
    gboolean silent = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &silent)) call.suppress_sound = silent;
    const gchar* image = nullptr;
    if (g_variant_lookup(hints, "image-path", "&s", &image)) call.image_path = image;
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    g_variant_unref(hints);

    std::lock_guard<std::mutex> l(mutex);
    // If replaces_id is 7 and 7 is on screen, the call keeps id 7 and next_id does not change. If
    // 7 was closed, was dismissed or was never kept, the call gets a fresh id. With keep_calls
    // off, on_screen stays empty, so every call gets a fresh id.
    bool replacing = call.replaces_id != 0 && on_screen.count(call.replaces_id) > 0;
    call.id = replacing ? call.replaces_id : next_id++;
    ++call_count;
    if (opt.keep_calls) {
      on_screen[call.id] = call.sender;
      calls.push_back(call);
    }
    changed.notify_all();
    return call.id;
  }
};

// opt is set before the thread starts, because run() and on_call read it. The constructor returns
// only after run() has set started.
FakeNotificationServer::FakeNotificationServer(FakeServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->opt = options;
  impl_->thread = std::thread([this] { impl_->run(); });
  std::unique_lock<std::mutex> l(impl_->mutex);
  impl_->changed.wait(l, [&] { return impl_->started; });
}

// The quit is queued as an idle source on the server's context rather than called directly. That
// way it runs inside the running loop even when the destructor runs before run() has reached
// g_main_loop_run. The loop and context are released only after the join.
FakeNotificationServer::~FakeNotificationServer() {
  GSource* s = g_idle_source_new();
  g_source_set_callback(
      s,
      [](gpointer p) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(p));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(s, impl_->ctx);
  g_source_unref(s);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
}

bool FakeNotificationServer::ok() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->owns_name;
}

std::string FakeNotificationServer::unique_name() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->unique_name;
}

// Returns a copy; it is empty when keep_calls is off.
std::vector<NotifyCall> FakeNotificationServer::calls() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->calls;
}

std::size_t FakeNotificationServer::call_count() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->call_count;
}

std::vector<std::uint32_t> FakeNotificationServer::closed() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->closed;
}

std::set<std::uint32_t> FakeNotificationServer::on_screen() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  std::set<std::uint32_t> ids;
  for (const auto& [id, client] : impl_->on_screen) ids.insert(id);
  return ids;
}

int FakeNotificationServer::capability_queries() const {
  std::lock_guard<std::mutex> l(impl_->mutex);
  return impl_->capability_queries;
}

// Checks the predicate before waiting, so a count already reached returns at once. It returns
// false on timeout. The count includes calls that were not kept.
bool FakeNotificationServer::wait_for_calls(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(impl_->mutex);
  return impl_->changed.wait_for(l, timeout, [&] { return impl_->call_count >= count; });
}

bool FakeNotificationServer::wait_for_closed(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(impl_->mutex);
  return impl_->changed.wait_for(l, timeout, [&] { return impl_->closed.size() >= count; });
}

// Takes a reference to the connection under the lock so it stays usable even if run() closes it
// meanwhile. The signal goes only to the client that showed the notification, unless broadcast is
// asked for or the id is unknown, in which case it goes to everyone. It returns only after the bus
// has routed the signal. The notification stays in on_screen.
void FakeNotificationServer::click(std::uint32_t id, const std::string& key, bool broadcast) {
  GDBusConnection* c = nullptr;
  std::string destination;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    if (impl_->conn) c = static_cast<GDBusConnection*>(g_object_ref(impl_->conn));
    auto it = impl_->on_screen.find(id);
    if (it != impl_->on_screen.end()) destination = it->second;
  }
  if (!c) return;
  g_dbus_connection_emit_signal(c, broadcast || destination.empty() ? nullptr : destination.c_str(),
                                kPath, kIface, "ActionInvoked",
                                g_variant_new("(us)", id, key.c_str()), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
  sync_with_bus(c);
  g_object_unref(c);
}

// Does nothing for an id that is not on screen. Otherwise it removes the id first, then sends
// NotificationClosed only to the client that showed it, and waits until the bus has routed it. The
// id is not added to closed, which lists only CloseNotification calls.
void FakeNotificationServer::dismiss(std::uint32_t id) {
  GDBusConnection* c = nullptr;
  std::string destination;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    if (impl_->conn) c = static_cast<GDBusConnection*>(g_object_ref(impl_->conn));
    auto it = impl_->on_screen.find(id);
    if (it == impl_->on_screen.end()) {
      if (c) g_object_unref(c);
      return;
    }
    destination = it->second;
    impl_->on_screen.erase(it);
  }
  if (!c) return;
  g_dbus_connection_emit_signal(c, destination.c_str(), kPath, kIface, "NotificationClosed",
                                g_variant_new("(uu)", id, 2u), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
  sync_with_bus(c);
  g_object_unref(c);
}

// Emits a broadcast ActionInvoked with the server's path and interface, but from a fresh
// connection with a different unique name. The connection is closed again once the bus has routed
// the signal.
void click_as_impostor(std::uint32_t id, const std::string& key) {
  GDBusConnection* c = open_connection();
  if (!c) return;
  g_dbus_connection_emit_signal(c, nullptr, kPath, kIface, "ActionInvoked",
                                g_variant_new("(us)", id, key.c_str()), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
  sync_with_bus(c);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

}  // namespace testing_notify
