// 10,000 queued files across a restart of vantrel-harness against the fake
// service: the time until the harness listens (goal < 1 s), from SIGTERM to
// its exit with the files queued and under way (goal < 1 s), and the bytes the
// harness wrote per saved file (goal < 64 KB, from /proc/<pid>/io write_bytes;
// the saved file itself is 5 bytes).
//   bench_owed_downloads <path to vantrel-harness> [files]

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "config/config.h"
#include "fake_service.h"
#include "owed_checks.h"

namespace fs = std::filesystem;
using base::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PAGE = 1000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long long write_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; in >> key;) {
    long long value = 0;
    in >> value;
    if (key == "write_bytes:") return value;
  }
  return -1;
}

// The harness with its own folders under `xdg`.
struct Run {
  testing_child::ChildProcess child;
  double listen_ms = 0;

  Run(const char* harness, const fs::path& xdg)
      : child(harness, {},
              {{"XDG_CONFIG_HOME", xdg.string()}, {"HOME", (xdg / "home").string()},
               {"XDG_DATA_HOME", (xdg / "data").string()}, {"XDG_STATE_HOME", (xdg / "state").string()},
               {"XDG_CACHE_HOME", (xdg / "cache").string()}, {"XDG_RUNTIME_DIR", (xdg / "run").string()}}) {
    const auto t0 = Clock::now();
    const std::string first = child.read_line(std::chrono::minutes(5));
    listen_ms = ms_since(t0);
    if (first.rfind("PORT ", 0) != 0) {
      std::fprintf(stderr, "the harness did not listen: %s\n", first.c_str());
      std::exit(1);
    }
  }

  // SIGTERM until the exit, in ms. A harness that ended before, or that does
  // not end as Quit does, gives no figure: the run fails.
  double stop() {
    if (int code = child.exit_code_within(std::chrono::milliseconds(0)); code != -1) {
      std::fprintf(stderr, "the harness ended before its SIGTERM (status %d); no figures\n", code);
      std::exit(1);
    }
    const auto t0 = Clock::now();
    ::kill(child.pid(), SIGTERM);
    const int code = child.wait_exit_code();
    const double ms = ms_since(t0);
    if (code != 0) {
      std::fprintf(stderr, "the harness ended with status %d on SIGTERM; no figures\n", code);
      std::exit(1);
    }
    return ms;
  }
};

std::size_t owed(const fs::path& xdg) {
  return testing_owed::owed_download_ids(xdg / "state" / "vantrel").size();
}

template <class F>
bool wait_until(F done, std::chrono::minutes guard = std::chrono::minutes(30)) {
  const auto end = Clock::now() + guard;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vantrel-harness> [files]\n", argv[0]);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  char tmpl[] = "/tmp/vantrel-bench-owed-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path xdg = tmpl;
  for (const char* sub : {"home", "data", "state", "cache", "run"}) fs::create_directories(xdg / sub);
  fs::permissions(xdg / "run", fs::perms::owner_all);

  fake::FakeService service;
  std::atomic<bool> holding{true};
  std::atomic<int> fetched{0};
  // Pages of PAGE announcements, each page's cursor its number.
  service.set_handler("GET", "/notifications/wait", [count](const fake::RecordedRequest& r) {
    const int page = r.param("since") ? std::atoi(r.param("since")->c_str()) : 0;
    Json events = Json::array();
    for (int n = page * PAGE; n < std::min(count, (page + 1) * PAGE); ++n)
      events.push_back({{"event", "send"}, {"id", "f" + std::to_string(n)}, {"kind", "file"},
                        {"transfer", "t" + std::to_string(n)}, {"age", 1},
                        {"from", {{"name", "Bench"}}}, {"file", {{"name", "f" + std::to_string(n) + ".txt"}, {"size", 5}}}});
    auto answer = fake::Answer::json(200, {{"events", events}, {"next", std::to_string(page + (events.empty() ? 0 : 1))}});
    return events.empty() ? answer.after(std::chrono::seconds(1)) : answer;
  });
  for (int n = 0; n < count; ++n)
    service.set_handler("GET", "/transfers/t" + std::to_string(n) + "/file", [&](const fake::RecordedRequest&) {
      ++fetched;
      return holding ? fake::Answer::text(200, "bytes").after(std::chrono::hours(1)) : fake::Answer::text(200, "bytes");
    });
  service.set_default("GET", "/devices", fake::Answer::json(200, Json::array()));

  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "bench";
  settings.refresh_token = "bench-refresh";
  settings.save_dir = (xdg / "Saved").string();
  fs::create_directories(xdg / "vantrel");
  if (!config::save_config_to(settings, xdg / "vantrel" / "desktop.json")) return 1;

  // 1. Every file announced and queued, the first ones under way (held).
  double queued_stop_ms = 0;
  {
    Run run(argv[1], xdg);
    if (!wait_until([&] { return owed(xdg) == static_cast<std::size_t>(count); })) {
      std::fprintf(stderr, "the files were not all queued\n");
      return 1;
    }
    queued_stop_ms = run.stop();
  }

  // 2. Restart with all of them queued, SIGTERM once downloads are under way.
  double listen_ms = 0, busy_stop_ms = 0;
  {
    fetched = 0;
    Run run(argv[1], xdg);
    listen_ms = run.listen_ms;
    if (!wait_until([&] { return fetched.load() > 0; })) return 1;
    busy_stop_ms = run.stop();
  }

  // 3. Restart and save every file.
  holding = false;
  double listen_again_ms = 0, saved_stop_ms = 0;
  long long written = 0;
  {
    Run run(argv[1], xdg);
    listen_again_ms = run.listen_ms;
    const auto t0 = Clock::now();
    if (!wait_until([&] { return owed(xdg) == 0; })) {
      std::fprintf(stderr, "the files were not all saved\n");
      return 1;
    }
    const double save_s = ms_since(t0) / 1000;
    written = write_bytes(run.child.pid());
    if (written < 0) {
      std::fprintf(stderr, "the harness's writes can't be read (it ended?); no figures\n");
      return 1;
    }
    std::printf("saved %d files in %.1f s after the restart\n", count, save_s);
    saved_stop_ms = run.stop();
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(xdg / "Saved"))
    if (e.is_regular_file()) ++files;

  std::printf("listening after a restart with %d files queued: %.0f ms, %.0f ms (goal < 1000 ms)\n", count,
              listen_ms, listen_again_ms);
  std::printf("SIGTERM to exit with %d files queued: %.0f ms, with downloads under way %.0f ms, all saved %.0f ms (goal < 1000 ms)\n",
              count, queued_stop_ms, busy_stop_ms, saved_stop_ms);
  std::printf("written by the saving run: %.1f KB per saved file (goal < 64 KB); %zu files in the save folder\n",
              written / 1024.0 / count, files);
  fs::remove_all(xdg);
  return files == static_cast<std::size_t>(count) ? 0 : 1;
}
