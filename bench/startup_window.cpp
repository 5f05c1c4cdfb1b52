// Start-up to a loaded window: the program against a bare WebKitGTK window that
// loads the same page (vantrel-bench-minimal-view), started alternately in the
// same run. For each: the time from exec to the page's "loaded" line on
// stderr, and the resident memory of the whole process tree (the program and
// its web processes) once the page has loaded.
//
// Needs a display and a session bus:
//   xvfb-run -a dbus-run-session -- build/bench/bench_startup_window
//       build/vantrel-desktop build/src/shell/vantrel-bench-minimal-view [runs]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_reading.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* LOADED = "shell: loaded app://localhost/index.html in main";

struct Sample {
  double start_ms = 0;
  long rss_kib = 0;
  std::map<std::string, long> rss_by_name;
};

using bench_support::tree_of;

// VmRSS in KiB and the process name.
std::pair<long, std::string> rss_of(int pid) {
  std::string id = std::to_string(pid);
  return {std::max(0L, bench_support::status_kib(id, "VmRSS")), bench_support::status_field(id, "Name")};
}

Sample run_once(const std::string& program, const fs::path& home) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  int err[2];
  if (pipe(err) != 0) std::exit(2);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("VANTREL_LOG_BRIDGE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  Sample s;
  std::string buffer;
  char chunk[4096];
  bool loaded = false;
  while (!loaded) {
    ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.find(LOADED) != std::string::npos) loaded = true;
  }
  if (!loaded) {
    std::fprintf(stderr, "%s never loaded its page\n", program.c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::exit(1);
  }
  s.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Drain stderr in the background so that the program never blocks on it.
  std::thread drain([fd = err[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the page settle
  auto tree = tree_of(pid);
  for (int p : tree) {
    auto [rss, name] = rss_of(p);
    s.rss_kib += rss;
    s.rss_by_name[name] += rss;
  }
  // The web processes end with the program; ask them too, by their ids.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) kill(*it, SIGTERM);
  waitpid(pid, nullptr, 0);
  drain.join();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM BASELINE [runs]\n", argv[0]);
    return 2;
  }
  std::string program = argv[1], baseline = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  fs::path root = fs::temp_directory_path() / ("vantrel-bench-" + std::to_string(getpid()));

  std::vector<double> prog_ms, base_ms, prog_rss, base_rss;
  Sample last_prog, last_base;
  for (int i = 0; i < runs; ++i) {
    // Alternate the order so that warm caches favour neither.
    bool prog_first = i % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      bool is_prog = (k == 0) == prog_first;
      Sample s = run_once(is_prog ? program : baseline,
                          root / (std::to_string(i) + (is_prog ? "-prog" : "-base")));
      (is_prog ? prog_ms : base_ms).push_back(s.start_ms);
      (is_prog ? prog_rss : base_rss).push_back(static_cast<double>(s.rss_kib));
      (is_prog ? last_prog : last_base) = s;
    }
  }
  fs::remove_all(root);

  double pm = median(prog_ms), bm = median(base_ms);
  double pr = median(prog_rss) / 1024, br = median(base_rss) / 1024;
  std::printf("start-up to loaded page (median of %d)\n", runs);
  std::printf("  vantrel-desktop   %8.1f ms   rss %7.1f MiB\n", pm, pr);
  std::printf("  minimal web view  %8.1f ms   rss %7.1f MiB\n", bm, br);
  std::printf("  ratio             %8.2f x    rss %7.2f x\n", pm / bm, pr / br);
  std::printf("resident memory by process (last run, MiB):\n");
  for (auto* s : {&last_prog, &last_base}) {
    std::printf("  %s:", s == &last_prog ? "vantrel-desktop " : "minimal web view");
    for (const auto& [name, kib] : s->rss_by_name) std::printf("  %s %.1f", name.c_str(), kib / 1024.0);
    std::printf("\n");
  }
  return 0;
}
