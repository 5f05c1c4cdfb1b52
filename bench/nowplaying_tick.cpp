// The cost of one now-playing tick with five MPRIS players, against one D-Bus
// GetAll round trip to one player measured in the same run (what a tick
// without the signal-fed cache would pay per player, four times a second).
//
//   dbus-run-session -- bench_nowplaying_tick [ticks]

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/nowplaying_bench_support.h"
#include "nowplaying/now_playing.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  int ticks = argc > 1 ? std::atoi(argv[1]) : 20000;
  nowplaying_bench::Setup setup;
  if (!setup.start()) return 1;

  nowplaying::NowPlayingOptions options;
  options.sessions = setup.sessions;
  options.lyrics = {setup.service.url(), std::make_shared<nowplaying::LyricsCache>(),
                    std::chrono::seconds(2)};
  nowplaying::NowPlayingLoop loop(setup.state, options);
  loop.pass();  // the first pass posts, looks lyrics up and saves the seen apps
  for (int i = 0; i < 100; ++i) loop.pass();

  auto t0 = Clock::now();
  for (int i = 0; i < ticks; ++i) loop.pass();
  double tick_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / ticks;

  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  std::string target = nowplaying_bench::player_name(0);
  auto get_all = [&] {
    GVariant* r = g_dbus_connection_call_sync(
        bus, target.c_str(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  };
  for (int i = 0; i < 50; ++i) get_all();
  int calls = std::max(200, ticks / 10);
  int failed = 0;
  t0 = Clock::now();
  for (int i = 0; i < calls; ++i) failed += get_all() ? 0 : 1;
  double get_all_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
  g_object_unref(bus);

  std::printf("players on the bus:            %d\n", nowplaying_bench::kPlayers);
  std::printf("one tick (%d ticks):        %.2f us\n", ticks, tick_us);
  std::printf("one GetAll round trip (%d):  %.2f us%s\n", calls, get_all_us,
              failed ? " (some failed)" : "");
  std::printf("tick / GetAll:                 %.5f (one GetAll costs %.0f ticks)\n",
              tick_us / get_all_us, get_all_us / tick_us);
  std::printf("tick / (GetAll x %d players):   %.5f\n", nowplaying_bench::kPlayers,
              tick_us / (get_all_us * nowplaying_bench::kPlayers));
  std::printf("reports posted during the run: %zu\n",
              setup.service.requests_to("/state/media").size());
  return 0;
}
