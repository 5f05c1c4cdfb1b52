// From the fake service answering a held long-poll to the Notify call at the
// desktop's notification server, over 200 events, beside a bare D-Bus Notify
// round trip measured in the same run (goal: median under 20 ms).
//
//   dbus-run-session -- bench_notify_latency [events]

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbus/fake_notification_server.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "notify/loop.h"
#include "platform/linux/notifications_dbus.h"

namespace {

using Clock = std::chrono::steady_clock;

// Taken as a double, so sub-millisecond latencies are kept.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes the vector by value so sorting leaves the caller's samples alone. With an even count it
// picks the upper middle: 200 samples give index 100.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Returns 0 on an empty vector, like median, so a run of zero events still prints.
double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 200;
  testing_notify::FakeNotificationServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "the fake notification server did not start (run under dbus-run-session)\n");
    return 1;
  }
  // The baseline runs before the notify loop starts, so the two measurements never compete for the
  // same server.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  const std::string target = server.unique_name();
  std::vector<double> bare;
  for (int i = 0; i < events; ++i) {
    auto t = Clock::now();
    // The empty hints array needs its element type spelled out. A call that fails or times out
    // after 1000 ms still has its time pushed.
    GVariant* r = g_dbus_connection_call_sync(
        bus, target.c_str(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susss@as@a{sv}i)", "Vantrel", 0u, "", "Bare", "Body",
                      g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    bare.push_back(ms_since(t));
    if (r) g_variant_unref(r);
  }
  g_object_unref(bus);

  // Toasts raised by the loop go over the D-Bus backend to the fake server, which counts them.
  notify::init_notify(std::make_shared<platform::DbusNotifications>(), nullptr, nullptr);
  fake::FakeService service;
  fake::FakeNotifications polls(service);
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access";
  settings.refresh_token = "refresh";
  auto state = std::make_shared<state::AppState>(settings);
  notify::NotifyLoopOptions options;
  options.router.start_fetch_actions = nullptr;
  options.dispatcher.remove_received = [](const std::string&) {};
  // The lambda captures state and options by reference. The jthread is declared after them, so on
  // any return it is stopped and joined before they are destroyed.
  std::jthread loop([&](std::stop_token stop) { notify::notify_loop(state, options, stop); });

  // The server has already counted the bare calls. Event i arrives when the count reaches before +
  // i + 1: with 200 bare calls, event 0 waits for 201.
  const std::size_t before = server.call_count();
  std::vector<double> pushed;
  for (int i = 0; i < events; ++i) {
    // The event is pushed only into a poll that is already held, so the timing starts from
    // answering it and not from the loop reconnecting.
    if (!polls.wait_held(1)) {
      std::fprintf(stderr, "no poll held\n");
      return 1;
    }
    auto t = Clock::now();
    polls.push_events(base::Json::array({base::Json{{"event", "message"},
                                                    {"id", i},
                                                    {"title", "Event " + std::to_string(i)},
                                                    {"message", "Body"}}}));
    if (!server.wait_for_calls(before + static_cast<std::size_t>(i) + 1)) {
      std::fprintf(stderr, "event %d never reached the server\n", i);
      return 1;
    }
    pushed.push_back(ms_since(t));
    // The next poll is held before the next event goes out.
    polls.wait_for_polls(static_cast<std::size_t>(i) + 2);
  }
  // The jthread destructor at return joins after this stop request.
  loop.request_stop();

  std::printf("events:                          %d\n", events);
  std::printf("bare Notify round trip:          median %.2f ms, worst %.2f ms\n", median(bare),
              worst(bare));
  std::printf("held poll answered -> Notify:    median %.2f ms, worst %.2f ms (goal: median < 20 ms)\n",
              median(pushed), worst(pushed));
  // The floor keeps the division finite when the bare median is 0, for example with zero events.
  std::printf("ratio of medians:                %.1f x the bare round trip\n",
              median(pushed) / std::max(median(bare), 1e-6));
  return 0;
}
