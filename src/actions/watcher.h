#pragma once
// The trigger watcher's state and its one cycle, apart from the thread, so
// that a test can drive it with its own clock, readings and events.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/desktop_parts.h"
#include "base/json.h"
#include "platform/processes.h"
#include "state/app_state.h"

namespace actions {

inline constexpr std::chrono::seconds WATCH_PERIOD{2};
inline constexpr std::int64_t WAKE_GAP = 120;  // seconds the wall clock may run ahead
inline constexpr std::uint32_t POWER_READ_CYCLES = 15;
// Each known process's program is looked at again every this many cycles, so
// that one that became another program (exec) is noticed.
inline constexpr std::uint64_t EXEC_CHECK_CYCLES = 3;

struct WatcherClock {
  std::function<std::int64_t()> wall_seconds;  // Unix seconds, 0 before 1970
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::chrono::milliseconds)> sleep;
};

WatcherClock system_watcher_clock();

class TriggerWatcher {
 public:
  TriggerWatcher(state::StatePtr state, DesktopParts parts, WatcherClock clock, FireTrigger fire);

  // Probes this computer, publishes what it can detect and takes the clocks.
  void start();
  // One look at everything subscribed.
  void cycle();
  // start, then a cycle every WATCH_PERIOD, forever.
  [[noreturn]] void run();

 private:
  struct ProcessEntry {
    platform::ProcessInfo info;
    std::vector<std::string> names;
    std::uint64_t instance = 0;
    std::uint64_t pass = 0;  // the last refresh that saw it
    std::vector<std::size_t> apps;  // the apps it matches, by their place in the app list
    std::uint64_t match_round = 0;
    bool settled = false;  // read a second time
  };

  std::optional<base::Json> params(const config::Config& settings, const char* type);
  void wake_check(const config::Config& settings);
  void idle_step(const config::Config& settings, bool report, std::optional<std::uint64_t> idle);
  void apps_step(const config::Config& settings, bool report);
  void screen_step(const config::Config& settings, bool report);
  void battery_step(const config::Config& settings, bool report);
  void refresh_processes();

  state::StatePtr state_;
  DesktopParts parts_;
  WatcherClock clock_;
  FireTrigger fire_;

  std::int64_t last_wall_ = 0;
  std::chrono::steady_clock::time_point last_tick_{};
  std::uint64_t idle_peak_ = 0;
  std::set<std::uint64_t> fired_minutes_;
  std::optional<std::unordered_map<std::int64_t, ProcessEntry>> process_table_;
  std::uint64_t process_pass_ = 0;
  std::vector<std::string> matched_names_;
  std::uint64_t match_round_ = 0;
  std::map<std::string, std::string> apps_running_;
  std::set<std::string> windowed_apps_;
  bool apps_primed_ = false;
  std::optional<bool> last_screen_;
  std::optional<bool> last_charging_;
  std::uint8_t last_level_ = 0;
  std::uint32_t cycle_count_ = 0;
  bool has_battery_ = false;
};

// The idle thresholds of an idle subscription: whole minutes 1..240, sorted, once each.
std::vector<std::uint64_t> idle_thresholds(const base::Json& params);

}  // namespace actions
