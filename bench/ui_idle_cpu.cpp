// The window's idle cost: CPU and resident memory of the program and its web
// processes over a quiet period, in three states (window shown and signed in
// to the fake service, shown and signed out, hidden and signed in), against a
// bare WebKitGTK window showing the same page (vantrel-bench-minimal-view) in
// the same run. Three fake MPRIS players play while the program runs. Also
// prints how often the main page polled in each state (every 2 s, hidden too),
// and a fourth state: shown and signed in to a fake service that lists one
// open question, so that one question window is open (its memory above all).
//
// Needs a display and a session bus:
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- build/bench/bench_ui_idle_cpu
//       build/vantrel-desktop build/src/shell/vantrel-bench-minimal-view
//       build/tools/fake-service/vantrel-fake-service build/tests/fake_mpris_player
//       build/ui/dist [seconds]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proc_reading.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* LOADED = "shell: loaded app://localhost/index.html in main";
constexpr const char* QUESTION_LOADED = "shell: loaded app://localhost/index.html#ask=501 in ask-501";

// The fake service's open actions in the question state: one question.
constexpr const char* QUESTION_ROUTES = R"([{"method": "GET", "path": "/automations/device/actions",
  "body": {"actions": [{"id": 501, "automation": {"name": "Bench"},
    "action": {"type": "ask_text", "params": {"title": "Bench question?"}}}]}}])";

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // its standard output, when read
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_ui_idle_cpu: %s\n", what.c_str());
  std::exit(1);
}

// Starts argv with the environment additions; stdout to a pipe when asked,
// stderr to `err_fd` (or /dev/null).
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool read_out,
            int err_fd = -1, int in_fd = -1) {
  int out[2] = {-1, -1};
  if (read_out && pipe2(out, O_CLOEXEC) != 0) die("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (read_out) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    dup2(in_fd >= 0 ? in_fd : null, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Child c{pid, nullptr};
  if (read_out) {
    close(out[1]);
    c.out = fdopen(out[0], "r");
  }
  return c;
}

std::string read_line(FILE* f) {
  char buf[512];
  if (!std::fgets(buf, sizeof buf, f)) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

using bench_support::tree_of;

struct ProcUse {
  std::string name;
  double cpu_s = 0;  // utime + stime
  long rss_kib = 0;
};

ProcUse use_of(int pid) {
  ProcUse u;
  {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      auto close_paren = line.rfind(')');
      std::istringstream rest(line.substr(close_paren + 2));
      std::string field;
      std::vector<std::string> fields;
      while (rest >> field) fields.push_back(field);
      // Fields after the name start at 3 (state); utime is 14, stime 15.
      if (fields.size() > 13)
        u.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  std::string id = std::to_string(pid);
  u.name = bench_support::status_field(id, "Name");
  u.rss_kib = std::max(0L, bench_support::status_kib(id, "VmRSS"));
  return u;
}

// Per process name: CPU seconds and resident memory of the tree now.
std::map<std::string, ProcUse> tree_use(int root) {
  std::map<std::string, ProcUse> out;
  for (int pid : tree_of(root)) {
    ProcUse u = use_of(pid);
    auto& slot = out[u.name];
    slot.name = u.name;
    slot.cpu_s += u.cpu_s;
    slot.rss_kib += u.rss_kib;
  }
  return out;
}

// The largest mapped window titled `title` (the program also owns small
// windows of that title, such as the tray's), or None.
Window window_titled(Display* d, const std::string& title) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Window best = None;
  long best_area = 0;
  std::vector<Window> todo = {DefaultRootWindow(d)};
  while (!todo.empty()) {
    Window w = todo.back();
    todo.pop_back();
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &prop) == Success &&
        prop) {
      XWindowAttributes a;
      if (std::string(reinterpret_cast<char*>(prop), n) == title && XGetWindowAttributes(d, w, &a) &&
          a.map_state == IsViewable && static_cast<long>(a.width) * a.height > best_area) {
        best = w;
        best_area = static_cast<long>(a.width) * a.height;
      }
      XFree(prop);
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) todo.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return best;
}

// Asks the window titled `title` to close, as a window manager does, and
// waits until it is unmapped. False when there is no such window or it stays.
bool close_window(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Windows may go away while the tree is walked.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window w = window_titled(d, title);
  bool closed = false;
  if (w != None) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    for (int i = 0; i < 50 && !closed; ++i) {
      std::this_thread::sleep_for(100ms);
      XWindowAttributes a;
      closed = !XGetWindowAttributes(d, w, &a) || a.map_state == IsUnmapped;
    }
  }
  XCloseDisplay(d);
  return closed;
}

struct Measure {
  double cpu_pct = 0;
  long rss_kib = 0;
  std::map<std::string, std::pair<double, long>> by_name;  // % of one core, KiB
  int polls = 0;                                            // the main page's status reads meanwhile
  double seconds = 0;
};

constexpr std::string_view POLL_LINE = "bridge: main status ";

enum class Run { signed_in, signed_out, hidden, question, baseline };

Measure measure(Run run, const std::string& program, const std::string& baseline, const std::string& api_url,
                const fs::path& home, int seconds) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  fs::create_directories(home / "config" / "vantrel");
  if (run == Run::signed_in || run == Run::hidden || run == Run::question) {
    std::ofstream(home / "config" / "vantrel" / "desktop.json")
        << R"({"api_url": ")" << api_url << R"(", "access_token": "bench-token", "refresh_token": "bench-refresh"})";
  }
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) die("pipe");
  Child c = spawn({run == Run::baseline ? baseline : program},
                  {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"XDG_STATE_HOME", (home / "state").string()},
                   {"XDG_RUNTIME_DIR", (home / "run").string()},
                   {"VANTREL_LOG_BRIDGE", "1"},
                   {"NO_AT_BRIDGE", "1"}},
                  false, err[1]);
  close(err[1]);
  std::string buffer;
  char chunk[4096];
  const std::string awaited = run == Run::question ? QUESTION_LOADED : LOADED;
  while (buffer.find(awaited) == std::string::npos) {
    ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n <= 0) die("the page never loaded: " + awaited);
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // Counts the main page's status reads, the first step of each poll tick.
  std::atomic<int> polls{0};
  std::thread drain([fd = err[0], &polls] {
    char sink[4096];
    std::string line;
    ssize_t n;
    while ((n = read(fd, sink, sizeof sink)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (sink[i] != '\n') {
          line.push_back(sink[i]);
          continue;
        }
        if (line.rfind(POLL_LINE, 0) == 0) ++polls;
        line.clear();
      }
    }
    close(fd);
  });
  std::this_thread::sleep_for(5s);  // the page's first reads and the loops' first passes
  if (run == Run::hidden) {
    if (!close_window("Vantrel Desktop")) die("the window titled Vantrel Desktop did not close");
    std::this_thread::sleep_for(3s);
  }
  std::fprintf(stderr, "bench_ui_idle_cpu: measuring pid %d\n", static_cast<int>(c.pid));
  auto before = tree_use(c.pid);
  const int polls_before = polls;
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = tree_use(c.pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  Measure m;
  m.polls = polls - polls_before;
  m.seconds = wall;
  for (const auto& [name, use] : after) {
    double cpu = use.cpu_s - (before.count(name) ? before[name].cpu_s : 0);
    double pct = 100.0 * cpu / wall;
    m.by_name[name] = {pct, use.rss_kib};
    m.cpu_pct += pct;
    m.rss_kib += use.rss_kib;
  }
  auto tree = tree_of(c.pid);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) kill(*it, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  drain.join();
  return m;
}

void print(const char* what, const Measure& m, const Measure& base) {
  std::printf("  %-22s cpu %6.2f %% of a core (%5.2f x)   rss %7.1f MiB (%4.2f x)\n", what, m.cpu_pct,
              base.cpu_pct > 0 ? m.cpu_pct / base.cpu_pct : 0.0, m.rss_kib / 1024.0,
              static_cast<double>(m.rss_kib) / static_cast<double>(base.rss_kib));
  for (const auto& [name, v] : m.by_name)
    std::printf("      %-20s %6.2f %%   %7.1f MiB\n", name.c_str(), v.first, v.second / 1024.0);
  if (m.polls > 0) std::printf("      poll ticks           one every %.2f s\n", m.seconds / m.polls);
  std::fflush(stdout);
}

long size_of_ext(const fs::path& dist, const std::string& ext) {
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file() && e.path().extension() == ext) return static_cast<long>(e.file_size());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s PROGRAM MINIMAL_VIEW FAKE_SERVICE FAKE_MPRIS_PLAYER UI_DIST [seconds]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], baseline = argv[2], service = argv[3], player = argv[4];
  const fs::path dist = argv[5];
  const int seconds = argc > 6 ? std::atoi(argv[6]) : 60;
  const fs::path root = fs::temp_directory_path() / ("vantrel-bench-ui-" + std::to_string(getpid()));

  Child fake = spawn({service}, {}, true);
  const std::string port_line = read_line(fake.out);
  if (port_line.rfind("PORT ", 0) != 0) die("the fake service said \"" + port_line + "\"");
  const std::string api_url = "http://127.0.0.1:" + port_line.substr(5) + "/api";

  std::vector<Child> players;
  std::vector<int> player_inputs;
  for (int i = 0; i < 3; ++i) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) die("pipe");
    Child p = spawn({player, "--name", "org.mpris.MediaPlayer2.bench" + std::to_string(i), "--status",
                     i == 0 ? "Playing" : "Paused", "--title", "Track " + std::to_string(i), "--artist", "Bench",
                     "--length", "240000000", "--live"},
                    {}, true, -1, in[0]);
    close(in[0]);
    if (read_line(p.out) != "ready") die("a player did not start");
    players.push_back(p);
    player_inputs.push_back(in[1]);
  }

  std::printf("idle cost over %d s per state (%% of one core; rss of the program and its web processes)\n",
              seconds);
  std::printf("page: script %ld bytes, style sheet %ld bytes\n", size_of_ext(dist, ".js"), size_of_ext(dist, ".css"));
  std::fflush(stdout);
  // The question state's service lists one open question.
  const fs::path routes = root / "question-routes.json";
  fs::create_directories(root);
  std::ofstream(routes) << QUESTION_ROUTES;
  Child asking = spawn({service, "--routes", routes.string()}, {}, true);
  const std::string asking_port = read_line(asking.out);
  if (asking_port.rfind("PORT ", 0) != 0) die("the fake service said \"" + asking_port + "\"");
  const std::string asking_url = "http://127.0.0.1:" + asking_port.substr(5);
  // VANTREL_BENCH_ONLY=hidden measures the baseline and that state alone (for quick runs).
  const char* only_env = std::getenv("VANTREL_BENCH_ONLY");
  const std::string only = only_env ? only_env : "";
  auto wanted = [&](const char* state) { return only.empty() || only == state; };
  const Measure base = measure(Run::baseline, program, baseline, api_url, root / "base", seconds);
  print("minimal web view", base, base);
  if (wanted("in"))
    print("shown, signed in", measure(Run::signed_in, program, baseline, api_url, root / "in", seconds), base);
  if (wanted("out"))
    print("shown, signed out", measure(Run::signed_out, program, baseline, api_url, root / "out", seconds), base);
  if (wanted("hidden"))
    print("hidden, signed in", measure(Run::hidden, program, baseline, api_url, root / "hidden", seconds), base);
  if (wanted("question"))
    print("one question open", measure(Run::question, program, baseline, asking_url, root / "question", seconds), base);

  for (int fd : player_inputs) close(fd);  // end of input quits a player
  for (const Child& p : players) waitpid(p.pid, nullptr, 0);
  for (const Child& f : {fake, asking}) {
    kill(f.pid, SIGTERM);
    waitpid(f.pid, nullptr, 0);
  }
  fs::remove_all(root);
  return 0;
}
