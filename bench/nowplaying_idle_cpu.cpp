// CPU time of the running now-playing loop while a track plays on and nothing
// changes (five MPRIS players, one playing), per minute and as a share of the
// same wall time.
//
//   dbus-run-session -- bench_nowplaying_idle_cpu [seconds]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/nowplaying_bench_support.h"
#include "nowplaying/now_playing.h"

namespace {
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}
}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  nowplaying_bench::Setup setup;
  if (!setup.start()) return 1;

  // The same process with the player cache alive and no loop: the baseline.
  double c0 = cpu_ms();
  auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double base_cpu = cpu_ms() - c0;
  double base_wall = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();

  nowplaying::NowPlayingOptions options;
  options.sessions = setup.sessions;
  options.lyrics = {setup.service.url(), std::make_shared<nowplaying::LyricsCache>(),
                    std::chrono::seconds(2)};
  std::jthread loop([&](std::stop_token stop) {
    nowplaying::now_playing_loop(setup.state, options, stop);
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first report

  c0 = cpu_ms();
  w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double loop_cpu = cpu_ms() - c0;
  double loop_wall = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
  loop.request_stop();
  loop.join();

  double per_minute = loop_cpu * 60000.0 / loop_wall;
  double base_per_minute = base_cpu * 60000.0 / base_wall;
  std::printf("measured over:                  %d s (loop) and %d s (baseline)\n", seconds, seconds);
  std::printf("CPU per minute, loop running:   %.1f ms (%.3f%% of one core)\n", per_minute,
              100.0 * loop_cpu / loop_wall);
  std::printf("CPU per minute, no loop:        %.1f ms\n", base_per_minute);
  std::printf("CPU per minute of the loop:     %.1f ms\n", per_minute - base_per_minute);
  std::printf("reports posted:                 %zu, pings: %zu\n",
              setup.service.requests_to("/state/media").size(),
              setup.service.requests_to("/device/ping").size());
  return 0;
}
