// The fake notification server as a program of its own, for a bus to start
// on demand: it owns org.freedesktop.Notifications and appends the summary of
// every notice it is asked to show to the file named by its argument, one a
// line. It ends with the bus.

#include <gio/gio.h>

#include <cstdio>
#include <fstream>

#include "dbus/fake_notification_server.h"

namespace {

struct Recorder {
  testing_notify::FakeNotificationServer* server;
  const char* path;
  std::size_t written = 0;
};

gboolean record(gpointer data) {
  auto* r = static_cast<Recorder*>(data);
  auto calls = r->server->calls();
  if (calls.size() > r->written) {
    std::ofstream out(r->path, std::ios::app);
    for (; r->written < calls.size(); ++r->written) out << calls[r->written].summary << '\n';
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  // Closed with the bus: exit-on-close ends the process.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  testing_notify::FakeNotificationServer server;
  if (!server.ok()) return 1;
  Recorder recorder{&server, argv[1]};
  g_timeout_add(20, record, &recorder);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
