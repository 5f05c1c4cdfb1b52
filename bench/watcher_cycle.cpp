// The trigger watcher: one cycle with 300 more processes and 20 subscribed
// apps against one process scan by `ps -e`, and the watcher's CPU time while
// it runs at its real period.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "actions/watcher.h"
#include "config/config.h"
#include "platform/platform.h"
#include "state/app_state.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> args, bool quiet) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int cpu_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  config::Config c = config::default_config();
  c.access_token = "bench";
  auto state = std::make_shared<state::AppState>(c);
  base::Json apps = base::Json::array();
  for (int i = 0; i < 20; ++i) apps.push_back("Bench App " + std::to_string(i));
  apps.push_back("sleep");
  {
    auto runtime = state->automations_runtime.lock();
    runtime->subscriptions = {{"app_started", {{"apps", apps}, {"any", true}}},
                              {"app_closed", {{"apps", apps}}},
                              {"idle", {{"minutes", {5, 10}}}},
                              {"active", base::Json::object()},
                              {"screen", base::Json::object()},
                              {"battery_level", {{"levels", {20}}}}};
  }
  auto platform = platform::linux_platform();
  actions::DesktopParts parts;
  parts.processes = platform->processes;
  parts.windows = platform->windows;
  parts.idle = platform->idle;
  parts.lock = platform->screen_lock;
  parts.power = platform->power;
  int events = 0;
  auto fire = [&](const std::string&, base::Json, bool) { ++events; };

  std::vector<pid_t> extra;
  for (int i = 0; i < 300; ++i) extra.push_back(spawn({"sleep", "600"}, false));

  actions::TriggerWatcher watcher(state, parts, actions::system_watcher_clock(), fire);
  watcher.start();
  auto t0 = Clock::now();
  watcher.cycle();  // the first cycle reads every process whole
  double first = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  const int runs = 20;
  double cycles = 0, scans = 0;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    watcher.cycle();
    cycles += std::chrono::duration<double, std::milli>(Clock::now() - a).count();
    auto b = Clock::now();
    pid_t ps = spawn({"ps", "-e"}, true);
    int st;
    waitpid(ps, &st, 0);
    scans += std::chrono::duration<double, std::milli>(Clock::now() - b).count();
  }
  std::printf("processes: 300 extra, 21 subscribed apps, \"any\" on\n");
  std::printf("first cycle (reads every process):  %8.2f ms\n", first);
  std::printf("one cycle:                          %8.2f ms\n", cycles / runs);
  std::printf("one scan by ps -e:                  %8.2f ms\n", scans / runs);
  std::printf("ratio cycle / ps -e: %.2fx (goal < 1)\n", cycles / scans);

  // CPU while the watcher runs at its real period.
  std::thread runner([&] {
    double start_cpu = thread_cpu_ms();
    auto end = Clock::now() + std::chrono::seconds(cpu_seconds);
    while (Clock::now() < end) {
      std::this_thread::sleep_for(actions::WATCH_PERIOD);
      watcher.cycle();
    }
    double used = thread_cpu_ms() - start_cpu;
    std::printf("CPU over %d s: %.1f ms, %.4f %% of one core (goal < 0.1 %%)\n", cpu_seconds, used,
                used / (cpu_seconds * 10.0));
  });
  runner.join();
  for (pid_t p : extra) kill(p, SIGKILL);
  for (pid_t p : extra) waitpid(p, nullptr, 0);
  std::printf("events handed on: %d\n", events);
  return 0;
}
