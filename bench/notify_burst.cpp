// A burst of toasts, each with its own tag, against bare Notify calls to the
// same notification server measured in the same run: what show_toast costs
// the caller on top of the one D-Bus round trip it must make, and that the
// list of shown toasts and the process's memory stay put however many toasts
// go out.
//
//   dbus-run-session -- bench_notify_burst [toasts]

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbus/fake_notification_server.h"
#include "notify/notify.h"
#include "notify/toasts.h"
#include "platform/linux/notifications_dbus.h"

namespace {

using Clock = std::chrono::steady_clock;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Burst {
  double per_call_us = 0;
  double slowest_ms = 0;
};

template <class F>
Burst timed(int count, F&& call) {
  Burst b;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto t = Clock::now();
    call(i);
    b.slowest_ms = std::max(
        b.slowest_ms, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  b.per_call_us =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  int toasts = argc > 1 ? std::atoi(argv[1]) : 1000;
  testing_notify::FakeServerOptions options;
  options.keep_calls = false;
  testing_notify::FakeNotificationServer server(options);
  if (!server.ok()) {
    std::fprintf(stderr, "the fake notification server did not start (run under dbus-run-session)\n");
    return 1;
  }

  // Baseline: Notify on a connection of its own, straight to the server.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  std::string target = server.unique_name();
  int failed = 0;
  auto notify_call = [&](int i) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    std::string title = "Toast " + std::to_string(i);
    GVariant* r = g_dbus_connection_call_sync(
        bus, target.c_str(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susss@as@a{sv}i)", "Vantrel", 0u, "", title.c_str(), "Body",
                      g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) g_variant_unref(r); else ++failed;
  };

  notify::init_notify(std::make_shared<platform::DbusNotifications>(), nullptr, nullptr);
  auto show = [](const std::string& prefix) {
    return [prefix](int i) {
      notify::Toast t;
      t.tag = prefix + std::to_string(i);
      t.title = "Toast " + std::to_string(i);
      t.body = "Body";
      notify::show_toast(std::move(t));
    };
  };

  for (int i = 0; i < 50; ++i) notify_call(i);
  for (int i = 0; i < 50; ++i) show("warm-")(i);

  // Bare calls and toasts alternate in rounds of 100, so that load from
  // elsewhere on the machine weighs on both alike; the ratio is the median of
  // the rounds'.
  constexpr int ROUND = 100;
  int rounds = std::max(1, toasts / ROUND);
  std::vector<double> ratios;
  double bare_us = 0, first_us = 0, second_us = 0, slowest_ms = 0;
  long rss_before = resident_kib();
  long rss_first = 0;
  for (const char* burst : {"first-", "second-"}) {
    for (int r = 0; r < rounds; ++r) {
      Burst bare = timed(ROUND, notify_call);
      Burst shown = timed(ROUND, [&](int i) { show(burst)(r * ROUND + i); });
      ratios.push_back(shown.per_call_us / bare.per_call_us);
      bare_us += bare.per_call_us / rounds / 2;
      (burst[0] == 'f' ? first_us : second_us) += shown.per_call_us / rounds;
      slowest_ms = std::max(slowest_ms, shown.slowest_ms);
    }
    if (burst[0] == 'f') rss_first = resident_kib();
  }
  long rss_second = resident_kib();
  g_object_unref(bus);
  std::sort(ratios.begin(), ratios.end());

  // Warm-up, the bare calls and both bursts.
  std::size_t sent = static_cast<std::size_t>(rounds) * ROUND;
  std::size_t expected = 4 * sent + 100;
  std::printf("toasts per burst:                 %zu (each with its own tag)\n", sent);
  std::printf("bare Notify round trip:           %.1f us%s\n", bare_us,
              failed ? " (some failed)" : "");
  std::printf("show_toast, first burst:          %.1f us\n", first_us);
  std::printf("show_toast, second burst:         %.1f us\n", second_us);
  std::printf("slowest single show_toast:        %.2f ms\n", slowest_ms);
  std::printf("Notify calls the server answered: %zu of %zu\n", server.call_count(), expected);
  std::printf("shown toasts kept:                %zu (bound %zu)\n", notify::shown_toast_count(),
              notify::SHOWN_TOASTS_MAX);
  std::printf("resident memory: %ld KiB before, +%ld KiB after the first burst, +%ld KiB after "
              "the second\n",
              rss_before, rss_first - rss_before, rss_second - rss_first);
  std::printf("ratio show_toast / bare Notify:   %.2f (median of %zu rounds)\n",
              ratios[ratios.size() / 2], ratios.size());
  return 0;
}
