// CPU time of the notification long-poll while the fake service holds its
// poll open, beside a thread that only waits, for the same time in the same
// run (goal: indistinguishable from idle).
//
//   bench_notify_poll_cpu [seconds]

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fake_notifications.h"
#include "fake_service.h"
#include "notify/loop.h"

namespace {

// Reads the CPU clock of one particular thread and returns -1 when its clock id can't be obtained.
// Seconds and nanoseconds are turned into milliseconds: 2 s and 500000 ns give 2000.5 ms.
double thread_cpu_ms(pthread_t thread) {
  clockid_t id;
  if (pthread_getcpuclockid(thread, &id) != 0) return -1;
  timespec ts{};
  clock_gettime(id, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Covers every thread of the process, the fake service's included.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const auto span = std::chrono::seconds(seconds);

  // Baseline: a thread that waits on a condition variable for the same time.
  std::mutex m;
  std::condition_variable cv;
  // The wait lasts 5 s past the measured span, so the thread is still waiting when its clock is
  // read. notify_all below then ends the wait early.
  std::thread idle([&] {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, span + std::chrono::seconds(5));
  });
  const double idle_start = thread_cpu_ms(idle.native_handle());

  fake::FakeService service;
  // The duration passed is 30 s longer than the measured span.
  fake::FakeNotifications polls(service, span + std::chrono::seconds(30));
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access";
  settings.refresh_token = "refresh";
  auto state = std::make_shared<state::AppState>(settings);
  notify::NotifyLoopOptions options;
  options.router.start_fetch_actions = nullptr;
  std::jthread loop([&](std::stop_token stop) { notify::notify_loop(state, options, stop); });
  // Measurement starts only once the first poll is held, so connecting and sending the request are
  // not counted.
  if (!polls.wait_held(1)) {
    std::fprintf(stderr, "no poll held\n");
    return 1;
  }
  const double loop_start = thread_cpu_ms(loop.native_handle());
  const double process_start = process_cpu_ms();
  std::this_thread::sleep_for(span);
  // All three clocks are read right after the sleep, before the idle thread is woken.
  const double loop_ms = thread_cpu_ms(loop.native_handle()) - loop_start;
  const double process_ms = process_cpu_ms() - process_start;
  const double idle_ms = thread_cpu_ms(idle.native_handle()) - idle_start;
  // If the poll stayed open for the whole span, this is 1.
  const std::size_t poll_count = polls.polls().size();
  cv.notify_all();
  idle.join();
  loop.request_stop();

  std::printf("held for:                        %d s, %zu poll(s) made\n", seconds, poll_count);
  std::printf("waiting thread (baseline):       %.3f ms CPU\n", idle_ms);
  std::printf("long-poll thread:                %.3f ms CPU (%.4f %% of one core)\n", loop_ms,
              loop_ms / (seconds * 10.0));
  std::printf("whole process (fake included):   %.3f ms CPU\n", process_ms);
  return 0;
}
