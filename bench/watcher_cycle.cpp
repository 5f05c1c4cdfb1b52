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
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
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

double cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Plays the window manager: windows of the given processes, titled, in
// _NET_CLIENT_LIST. Keeps its connection open while the windows are needed.
xcb_connection_t* list_windows(const std::vector<pid_t>& owners) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return c;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto atom = [&](const char* name) {
    auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  std::vector<xcb_window_t> windows;
  for (pid_t owner : owners) {
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto pid = static_cast<uint32_t>(owner);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, 6, "Window");
    windows.push_back(w);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                      windows.size(), windows.data());
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return c;
}

// The real process reader, counting the processes read whole (those that
// started since the previous cycle, on this whole machine).
class CountingProcesses : public platform::Processes {
 public:
  explicit CountingProcesses(std::shared_ptr<platform::Processes> real) : real_(std::move(real)) {}
  std::vector<platform::ProcessId> list_ids() override { return real_->list_ids(); }
  std::optional<platform::ProcessInfo> read_process(std::int64_t pid, bool details) override {
    ++reads;
    return real_->read_process(pid, details);
  }
  std::optional<std::string> read_program(std::int64_t pid) override { return real_->read_program(pid); }
  int reads = 0;

 private:
  std::shared_ptr<platform::Processes> real_;
};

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
  auto processes = std::make_shared<CountingProcesses>(platform->processes);
  parts.processes = processes;
  parts.windows = platform->windows;
  parts.idle = platform->idle;
  parts.lock = platform->screen_lock;
  parts.power = platform->power;
  int events = 0;
  auto fire = [&](const std::string&, base::Json, bool) { ++events; };

  std::vector<pid_t> extra;
  for (int i = 0; i < 300; ++i) extra.push_back(spawn({"sleep", "600"}, false));
  const int window_count = 12;
  xcb_connection_t* wm = list_windows(std::vector<pid_t>(extra.begin(), extra.begin() + window_count));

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
  std::printf("processes: 300 extra, 21 subscribed apps, \"any\" on, %d listed windows\n",
              xcb_connection_has_error(wm) ? 0 : window_count);
  std::printf("first cycle (reads every process):  %8.2f ms\n", first);
  std::printf("one cycle:                          %8.2f ms\n", cycles / runs);
  std::printf("one scan by ps -e:                  %8.2f ms\n", scans / runs);
  std::printf("ratio cycle / ps -e: %.2fx (goal < 1)\n", cycles / scans);

  // CPU while the watcher runs at its real period: its own thread's, and the
  // whole process's (which adds the bus library's worker thread).
  double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
  double thread_used = 0;
  int cycles_run = 0, quiet_cycles = 0, started_elsewhere = 0;
  double quiet_cpu = 0;
  std::thread runner([&] {
    double start_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    auto end = Clock::now() + std::chrono::seconds(cpu_seconds);
    while (Clock::now() < end) {
      std::this_thread::sleep_for(actions::WATCH_PERIOD);
      int reads_before = processes->reads;
      double before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
      watcher.cycle();
      ++cycles_run;
      started_elsewhere += processes->reads - reads_before;
      if (processes->reads == reads_before) {
        ++quiet_cycles;
        quiet_cpu += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - before;
      }
    }
    thread_used = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - start_cpu;
  });
  runner.join();
  double process_used = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  std::printf("watcher thread CPU over %d s: %.1f ms, %.4f %% of one core\n", cpu_seconds, thread_used,
              thread_used / (cpu_seconds * 10.0));
  std::printf("process CPU over %d s: %.1f ms, %.4f %% of one core (goal < 0.1 %%)\n", cpu_seconds,
              process_used, process_used / (cpu_seconds * 10.0));
  std::printf("processes started elsewhere on this machine meanwhile, read by the watcher: %d in %d cycles\n",
              started_elsewhere, cycles_run);
  if (quiet_cycles)
    std::printf("cycles with no process started: %d, %.2f ms each, %.4f %% of one core at this period\n",
                quiet_cycles, quiet_cpu / quiet_cycles,
                quiet_cpu / quiet_cycles / (std::chrono::milliseconds(actions::WATCH_PERIOD).count() / 100.0));
  xcb_disconnect(wm);
  for (pid_t p : extra) kill(p, SIGKILL);
  for (pid_t p : extra) waitpid(p, nullptr, 0);
  std::printf("events handed on: %d\n", events);
  return 0;
}
