// The trigger watcher driven cycle by cycle: an injected clock, fake
// readings, and the events it hands on recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "actions/watcher.h"
#include "child_process.h"
#include "config/config.h"
#include "platform/fake/fake_desktop.h"
#include "platform/linux/processes_proc.h"
#include "state/app_state.h"
#include "temp_dir.h"
#include "unique_name.h"

namespace {

using base::Json;
using namespace std::chrono_literals;

// One event as the watcher's callback handed it on. The defaulted == lets a whole cycle's vector
// be compared with EXPECT_EQ, so each test checks the order and the count of events as well as
// their content.
struct Fired {
  std::string type;
  Json data;
  bool initial;
  bool operator==(const Fired&) const = default;
};

// Lets gtest print a mismatched event readably: its type, the JSON dump of its data, and "
// initial" only when that flag is set.
std::ostream& operator<<(std::ostream& os, const Fired& f) {
  return os << f.type << " " << f.data.dump() << (f.initial ? " initial" : "");
}

// Holds one fake per desktop part, a clock the test moves by hand through wall and mono, and the
// watcher itself. The watcher is built lazily, so a test can set fakes and subscriptions before
// start() publishes what can be detected.
class WatcherTest : public ::testing::Test {
 public:
  // Each entry in parts shares the fake the test holds, so changing idle->seconds or lock->locked
  // later reaches the watcher. The clock lambdas read wall and mono at call time, and sleep does
  // nothing, so a cycle never waits.
  void SetUp() override {
    config::Config c = config::default_config();
    c.access_token = "token";
    state = std::make_shared<state::AppState>(c);
    parts.idle = idle;
    parts.lock = lock;
    parts.power = power;
    parts.processes = processes;
    parts.windows = windows;
    clock.wall_seconds = [this] { return wall; };
    clock.monotonic = [this] { return mono; };
    clock.sleep = [](std::chrono::milliseconds) {};
  }

  // Replaces the whole subscription list under the runtime lock; an empty list leaves no
  // subscriptions. report sets report_current, and the tests below expect the next cycle to send
  // current states flagged initial.
  void subscribe(std::vector<std::pair<std::string, Json>> subs, bool report = false) {
    auto runtime = state->automations_runtime.lock();
    runtime->subscriptions.clear();
    for (auto& [type, params] : subs) runtime->subscriptions.push_back({type, params});
    runtime->report_current = report;
  }

  // The watcher is constructed and started on the first call only; later calls return the same
  // one. Its callback appends to fired, which cycle() clears before each run.
  actions::TriggerWatcher& watcher() {
    if (!watcher_) {
      watcher_.emplace(state, parts, clock, [this](const std::string& type, Json data, bool initial) {
        fired.push_back({type, std::move(data), initial});
      });
      watcher_->start();
    }
    return *watcher_;
  }

  // One cycle, two seconds on both clocks; what it fired.
  std::vector<Fired> cycle(std::int64_t wall_jump = 2) {
    // Wall time moves by wall_jump seconds, but monotonic time always moves by 2 s. A wall jump
    // larger than 2 therefore looks like time passed while asleep: cycle(2 + 121) moves wall by
    // 123 s and mono by 2 s, a gap of 121 s.
    wall += wall_jump;
    mono += 2s;
    fired.clear();
    // Goes through watcher(), so the first cycle also starts the watcher if the test has not
    // already done so.
    watcher().cycle();
    return fired;
  }

  state::StatePtr state;
  std::shared_ptr<platform::FakeIdleTime> idle = std::make_shared<platform::FakeIdleTime>();
  std::shared_ptr<platform::FakeScreenLock> lock = std::make_shared<platform::FakeScreenLock>();
  std::shared_ptr<platform::FakePower> power = std::make_shared<platform::FakePower>();
  std::shared_ptr<platform::FakeProcesses> processes = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<platform::FakeDesktopWindows> windows = std::make_shared<platform::FakeDesktopWindows>();
  actions::DesktopParts parts;
  actions::WatcherClock clock;
  std::int64_t wall = 1'700'000'000;
  std::chrono::steady_clock::time_point mono{};
  std::vector<Fired> fired;
  // Kept in an optional so construction can wait until watcher() is first called.
  std::optional<actions::TriggerWatcher> watcher_;
};

// Calling watcher() without any cycle: the flags come from the fakes at start, so an unreadable
// idle time gives false, the default lock fake gives true, and no battery gives false.
TEST_F(WatcherTest, StartPublishesWhatThisComputerCanDetect) {
  idle->can_read = false;
  power->battery = false;
  watcher();
  auto runtime = state->automations_runtime.lock();
  EXPECT_TRUE(runtime->watcher_ready);
  EXPECT_FALSE(runtime->can_detect_idle);
  EXPECT_TRUE(runtime->can_detect_lock);
  EXPECT_FALSE(runtime->has_battery);
}

TEST_F(WatcherTest, WakingFromSleep) {
  subscribe({{"startup", Json::object()}});
  EXPECT_TRUE(cycle().empty());
  // The wall clock outran the monotonic one by 121 s, so startup fires with woke true. The next
  // cycle's gap of exactly 120 s is expected to fire nothing, and neither is a wall clock set
  // back.
  EXPECT_EQ(cycle(2 + 121), (std::vector<Fired>{{"startup", {{"woke", true}}, false}}));
  EXPECT_TRUE(cycle(2 + 120).empty());
  EXPECT_TRUE(cycle(-3600).empty());  // the clock set back
  subscribe({});
  // With no startup subscription, even a 500 s gap fires nothing.
  EXPECT_TRUE(cycle(2 + 500).empty());
}

TEST(IdleThresholds, OnlyWholeMinutesFrom1To240) {
  // Only whole numbers from 1 to 240 are kept, without duplicates and sorted: 0, 300, -1, 2.5 and
  // the text "3" are dropped, and the two 5s become one, giving {5, 10}. A single number counts as
  // a list of one.
  EXPECT_EQ(actions::idle_thresholds({{"minutes", {10, 5, 5, 0, 300, -1, 2.5, "3"}}}),
            (std::vector<std::uint64_t>{5, 10}));
  EXPECT_EQ(actions::idle_thresholds({{"minutes", 5}}), std::vector<std::uint64_t>{5});
  EXPECT_TRUE(actions::idle_thresholds({{"minutes", Json::array()}}).empty());
  EXPECT_TRUE(actions::idle_thresholds(Json::object()).empty());
}

// Each threshold fires once while the idle time climbs past it: 130 s passes 2 minutes and 301 s
// passes 5. A drop in the reading fires active with the minutes reached (600 s gives 10) and
// begins a new stretch, so 2 minutes fires again at 125 s.
TEST_F(WatcherTest, IdleThresholdsFireOncePerStretchAndActiveEndsIt) {
  subscribe({{"idle", {{"minutes", {2, 5}}}}, {"active", Json::object()}});
  struct Step {
    std::uint64_t idle;
    std::vector<Fired> fired;
  } steps[] = {
      {65, {}},
      {130, {{"idle", {{"minutes", 2}}, false}}},
      {200, {}},
      {301, {{"idle", {{"minutes", 5}}, false}}},
      {600, {}},
      {10, {{"active", {{"idle_minutes", 10}}, false}}},
      {125, {{"idle", {{"minutes", 2}}, false}}},  // a new stretch
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.idle);
    idle->seconds = s.idle;
    EXPECT_EQ(cycle(), s.fired);
    // The runtime is expected to hold the latest raw reading after each cycle.
    EXPECT_EQ(state->automations_runtime.lock()->idle_seconds, s.idle);
  }
}

// active fires even with no idle subscription; idle_minutes is 2 because the last idle reading
// before the drop was 130 s, rounded down to whole minutes.
TEST_F(WatcherTest, ActiveWithoutIdleSubscription) {
  subscribe({{"active", Json::object()}});
  for (std::uint64_t s : {65u, 130u}) {
    idle->seconds = s;
    EXPECT_TRUE(cycle().empty());
  }
  idle->seconds = 10;
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"active", {{"idle_minutes", 2}}, false}}));
  // No reading: nothing changes and the idle time is absent.
  idle->seconds.reset();
  EXPECT_TRUE(cycle().empty());
  EXPECT_FALSE(state->automations_runtime.lock()->idle_seconds.has_value());
}

// The report cycle sends the current idle time once, as initial, in whole minutes (420 s gives 7).
// The 5-minute threshold, already passed, is recorded and never fires later, while 10 still fires
// when reached.
TEST_F(WatcherTest, AReportCycleTellsTheIdleTimeAndRecordsPassedThresholds) {
  idle->seconds = 7 * 60;
  subscribe({{"idle", {{"minutes", {5, 10}}}}}, true);
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"idle", {{"minutes", 7}}, true}}));
  idle->seconds = 9 * 60;
  EXPECT_TRUE(cycle().empty());
  idle->seconds = 10 * 60;
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"idle", {{"minutes", 10}}, false}}));
}

// Cycles until the battery is read again (every 15 cycles once a reading exists).
std::vector<Fired> next_power_read(WatcherTest& t, std::function<std::vector<Fired>()> cycle) {
  std::vector<Fired> all;
  int reads = t.power->reads;
  while (t.power->reads == reads) {
    auto f = cycle();
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

TEST_F(WatcherTest, BatteryLevelsAndTheCharger) {
  // On the first reading both subscriptions report their state as initial; the charging event
  // carries an empty source when not charging.
  subscribe({{"battery_level", {{"levels", {20, 50}}}}, {"charging", Json::object()}});
  power->status = platform::PowerStatus{21, false};
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"battery_level", {{"charging", false}, {"level", 21}}, true},
                                         {"charging", {{"charging", false}, {"source", ""}}, true}}));
  auto step = [&](std::uint8_t level, bool charging) {
    power->status = platform::PowerStatus{level, charging};
    return next_power_read(*this, [this] { return cycle(); });
  };
  // Dropping from 21 to 20 reaches the 20 level and fires; staying at 20, or falling further to
  // 19, is expected to fire nothing more.
  EXPECT_EQ(step(20, false), (std::vector<Fired>{{"battery_level", {{"charging", false}, {"level", 20}}, false}}));
  EXPECT_TRUE(step(20, false).empty());
  EXPECT_TRUE(step(19, false).empty());
  // The charger coming on fires charging with source "ac", together with a battery_level event
  // that carries the new charging flag.
  EXPECT_EQ(step(20, true), (std::vector<Fired>{{"battery_level", {{"charging", true}, {"level", 20}}, false},
                                                {"charging", {{"charging", true}, {"source", "ac"}}, false}}));
  // 20 and 50 crossed in one step: one event.
  EXPECT_EQ(step(60, true), (std::vector<Fired>{{"battery_level", {{"charging", true}, {"level", 60}}, false}}));
  // Only the charger changed here, so only charging fires.
  EXPECT_EQ(step(60, false), (std::vector<Fired>{{"charging", {{"charging", false}, {"source", ""}}, false}}));
}

// The first cycle already reads and fires both states. Turning report on then reads the battery in
// the very next cycle instead of waiting for the schedule, and repeats the current states as
// initial.
TEST_F(WatcherTest, AReportCycleReadsTheBatteryAtOnceAndAFailedReadingChangesNothing) {
  const std::vector<std::pair<std::string, Json>> subscriptions = {{"battery_level", {{"levels", {20}}}},
                                                                  {"charging", Json::object()}};
  subscribe(subscriptions);
  power->status = platform::PowerStatus{50, true};
  EXPECT_EQ(cycle().size(), 2u);  // the first reading
  power->status = platform::PowerStatus{45, false};
  subscribe(subscriptions, true);
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"battery_level", {{"charging", false}, {"level", 45}}, true},
                                         {"charging", {{"charging", false}, {"source", ""}}, true}}));
  // A failed reading fires nothing and leaves the remembered state as it was, so the following
  // reading, equal to the one before the failure, also fires nothing.
  power->status = std::nullopt;
  EXPECT_TRUE(next_power_read(*this, [this] { return cycle(); }).empty());
  power->status = platform::PowerStatus{45, false};
  EXPECT_TRUE(next_power_read(*this, [this] { return cycle(); }).empty());
}

// Without a battery, 40 cycles, the report cycle included, must never read the power fake.
TEST_F(WatcherTest, NoBatteryMeansNoReads) {
  power->battery = false;
  subscribe({{"battery_level", {{"levels", {20}}}}, {"charging", Json::object()}}, true);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(cycle().empty());
  EXPECT_EQ(power->reads, 0);
}

// The first lock reading is only recorded. Later changes fire, and a report cycle repeats the
// state it already knows, as initial.
TEST_F(WatcherTest, ScreenLockAndUnlock) {
  subscribe({{"screen", Json::object()}});
  EXPECT_TRUE(cycle().empty());  // recorded silently
  lock->locked = true;
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"screen", {{"state", "locked"}}, false}}));
  EXPECT_TRUE(cycle().empty());
  subscribe({{"screen", Json::object()}}, true);
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"screen", {{"state", "locked"}}, true}}));
  lock->locked = false;
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"screen", {{"state", "unlocked"}}, false}}));
}

// A state the desktop did not give (nullopt) is no change: the report cycle has nothing to send,
// and locked reappearing is not news, since locked was the state before the gap.
TEST_F(WatcherTest, AScreenStateTheDesktopDidNotGiveIsNoChange) {
  subscribe({{"screen", Json::object()}});
  lock->locked = true;
  EXPECT_TRUE(cycle().empty());
  lock->locked = std::nullopt;
  EXPECT_TRUE(cycle().empty());
  subscribe({{"screen", Json::object()}}, true);
  EXPECT_TRUE(cycle().empty());  // nothing to report yet
  lock->locked = true;
  EXPECT_TRUE(cycle().empty());  // still locked, as before the silence
  lock->locked = false;
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"screen", {{"state", "unlocked"}}, false}}));
}

// A fake process whose executable path and single argument are both built from the name under
// /usr/bin.
platform::ProcessInfo proc(std::int64_t pid, std::string name) {
  return {pid, name, "/usr/bin/" + name, {"/usr/bin/" + name}};
}

// The names are expected to match in any case and as part of a longer name: "Firefox" matches
// firefox-esr and "Code" matches vscode. Matching apps already running at the first subscription
// are primed, not reported as starts.
TEST_F(WatcherTest, NamedAppsStartingAndClosing) {
  processes->processes = {proc(1, "firefox-esr"), proc(2, "bash")};
  Json params = {{"apps", {"Firefox", "Code"}}};
  subscribe({{"app_started", params}, {"app_closed", params}});
  EXPECT_TRUE(cycle().empty());  // already running at the first subscription: not a start

  // "Code" is part of a longer process name.
  processes->processes.push_back(proc(3, "vscode"));
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "Code"}, {"process", "vscode"}}, false}}));
  EXPECT_TRUE(cycle().empty());

  processes->processes.erase(processes->processes.begin());
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_closed", {{"app", "Firefox"}, {"process", "firefox-esr"}}, false}}));

  // A report cycle tells what runs, as initial.
  subscribe({{"app_started", params}, {"app_closed", params}}, true);
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "Code"}, {"process", "vscode"}}, true}}));
}

// The same app named in both lists, spelled in different case, yields one start and exactly one
// close.
TEST_F(WatcherTest, AnAppNamedInBothListsIsWatchedOnce) {
  subscribe({{"app_started", {{"apps", {"Firefox"}}}}, {"app_closed", {{"apps", {"firefox"}}}}});
  EXPECT_TRUE(cycle().empty());
  processes->processes = {proc(4, "firefox-esr")};
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "Firefox"}, {"process", "firefox-esr"}}, false}}));
  processes->processes = {};
  auto closed = cycle();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].type, "app_closed");
}

// After the report, GIMP is added to the list while it is already running. Unlike at the first
// subscription, this counts as a start.
TEST_F(WatcherTest, AnAppAlreadyRunningIsReportedOnlyByAReportCycle) {
  processes->processes = {proc(1, "spotify"), proc(2, "gimp")};
  subscribe({{"app_started", {{"apps", {"Spotify"}}}}}, true);
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "Spotify"}, {"process", "spotify"}}, true}}));
  // Added to the list while app subscriptions exist and already running: a start.
  subscribe({{"app_started", {{"apps", {"Spotify", "GIMP"}}}}});
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "GIMP"}, {"process", "gimp"}}, false}}));
}

// windows->windows lists the process ids that own a window. With "any", every windowed process
// fires except those already matched by the named list: vscode matches "code", and daemon has no
// window, so only gedit fires. gedit losing its window closes it even though its process remains.
TEST_F(WatcherTest, AnyAppWithAWindowLeavesOutNamedApps) {
  processes->processes = {proc(1, "vscode"), proc(2, "gedit"), proc(3, "daemon")};
  windows->windows = {1, 2};
  subscribe({{"app_started", {{"apps", {"code"}}}}});
  EXPECT_TRUE(cycle().empty());
  // The first "any" cycle after app subscriptions existed reports the windowed apps.
  subscribe({{"app_started", {{"apps", {"code"}}, {"any", true}}}, {"app_closed", {{"any", true}}}});
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "gedit"}, {"process", "gedit"}}, false}}));
  windows->windows = {1};
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_closed", {{"app", "gedit"}, {"process", "gedit"}}, false}}));
  // "any" given as a text is not true.
  subscribe({{"app_started", {{"any", "true"}}}});
  windows->windows = {1, 2};
  EXPECT_TRUE(cycle().empty());
}

// detail_reads counts reads of one process's details. A new process is read in two cycles in a row
// and then no more. With no app subscription the list is dropped, so subscribing again reads
// everything anew and primes it without firing starts.
TEST_F(WatcherTest, NoAppSubscriptionForgetsTheProcessList) {
  processes->processes = {proc(1, "gimp")};
  subscribe({{"app_started", {{"apps", {"gimp"}}}}});
  cycle();
  cycle();  // a new process is read a second time
  int reads = processes->detail_reads;
  cycle();
  EXPECT_EQ(processes->detail_reads, reads);  // known processes are not read again
  subscribe({});
  cycle();
  subscribe({{"app_started", {{"apps", {"gimp"}}}}});
  EXPECT_TRUE(cycle().empty());  // primed again: no start
  EXPECT_GT(processes->detail_reads, reads);
}

// instances gives each id its instance value. When it changes under the same id, the process is
// treated as new: inkscape's start and gimp's close come in the same cycle, start first. It is
// then read once more to confirm, and no more after that.
TEST_F(WatcherTest, AnIdTakenByAnotherProgramIsReadAgain) {
  processes->processes = {proc(7, "gimp")};
  processes->instances[7] = 1;
  Json params = {{"apps", {"gimp", "inkscape"}}};
  subscribe({{"app_started", params}, {"app_closed", params}});
  cycle();
  // Between two cycles gimp ended and inkscape started under the same id.
  processes->processes = {proc(7, "inkscape")};
  processes->instances[7] = 2;
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "inkscape"}, {"process", "inkscape"}}, false},
                                         {"app_closed", {{"app", "gimp"}, {"process", "gimp"}}, false}}));
  EXPECT_TRUE(cycle().empty());  // read a second time: the same program
  int reads = processes->detail_reads;
  EXPECT_TRUE(cycle().empty());
  EXPECT_EQ(processes->detail_reads, reads);
}

// A launcher script first seen before it started its program: the same id
// and instance now run the app.
TEST_F(WatcherTest, AProgramStartedByItsLauncherUnderTheSameIdIsNoticed) {
  // The script is seen under id 9 in one cycle. When the same id and instance show thunderbird in
  // the next cycle, the second read catches the change and fires a start.
  Json params = {{"apps", {"thunderbird"}}};
  subscribe({{"app_started", params}, {"app_closed", params}});
  EXPECT_TRUE(cycle().empty());
  processes->processes = {proc(9, "sh")};
  processes->instances[9] = 5;
  EXPECT_TRUE(cycle().empty());
  processes->processes = {proc(9, "thunderbird")};
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", {{"app", "thunderbird"}, {"process", "thunderbird"}}, false}}));
  processes->processes = {};
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_closed", {{"app", "thunderbird"}, {"process", "thunderbird"}}, false}}));
}

// A launcher that runs a while before it becomes the app (exec), and an app
// that becomes another program: same id, same instance, long after the
// process was first read.
TEST_F(WatcherTest, AProcessBecomingAnotherProgramIsNoticedWithinAFewCycles) {
  // Four quiet cycles take all three processes past their first two reads. For each id in turn,
  // the test expects an exec into thunderbird, and back, to be seen within EXEC_CHECK_CYCLES
  // cycles.
  Json params = {{"apps", {"thunderbird"}}};
  subscribe({{"app_started", params}, {"app_closed", params}});
  processes->processes = {proc(9, "sh"), proc(10, "sh"), proc(11, "sh")};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(cycle().empty());
  auto within_checks = [&](const Fired& expected) {
    std::vector<Fired> all;
    // Stops at the first cycle that fires anything, so the check expects exactly one event within
    // that window.
    for (std::uint64_t i = 0; i < actions::EXEC_CHECK_CYCLES && all.empty(); ++i) all = cycle();
    EXPECT_EQ(all, std::vector<Fired>{expected});
  };
  for (std::int64_t pid : {9, 10, 11}) {
    SCOPED_TRACE(pid);
    processes->processes = {proc(9, "sh"), proc(10, "sh"), proc(11, "sh")};
    for (auto& p : processes->processes)
      if (p.pid == pid) p = proc(pid, "thunderbird");
    within_checks({"app_started", {{"app", "thunderbird"}, {"process", "thunderbird"}}, false});
    processes->processes = {proc(9, "sh"), proc(10, "sh"), proc(11, "sh")};
    within_checks({"app_closed", {{"app", "thunderbird"}, {"process", "thunderbird"}}, false});
  }
}

// A copy of `program` under a name that no other process on this machine has
// (another run of these tests beside this one included): the watcher looks at
// them all.
struct ProgramCopy {
  // dir is declared before name and path and so is built first; path relies on that, since members
  // are initialised in declaration order.
  ProgramCopy(const std::string& stem, const std::filesystem::path& program)
      : name(testing_names::unique_program_name(stem)), path(dir / name) {
    std::filesystem::copy_file(program, path);
  }
  testing_files::TempDir dir{"vantrel-watcher"};
  std::string name;
  std::filesystem::path path;
};

TEST_F(WatcherTest, ARealProcessStartingAndEnding) {
  parts.processes = std::make_shared<platform::ProcProcesses>();
  ProgramCopy app("vantrelwatch", "/bin/sleep");
  // The display name swaps the stem for a capitalised, spaced one, keeping the unique suffix; the
  // test expects it to match the process name app.name.
  const std::string app_name = "Vantrel Watch " + app.name.substr(std::string("vantrelwatch").size());
  const Json data = {{"app", app_name}, {"process", app.name}};
  Json params = {{"apps", {app_name}}};
  subscribe({{"app_started", params}, {"app_closed", params}});
  EXPECT_TRUE(cycle().empty());
  {
    // The copy of sleep runs 30 s; it is terminated and waited for inside this block, so its
    // process is gone before the next cycle.
    testing_child::ChildProcess child(app.path.string(), {"30"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_started", data, false}}));
    child.terminate();
    child.wait();
  }
  EXPECT_EQ(cycle(), (std::vector<Fired>{{"app_closed", data, false}}));
}

// The real thing: a shell that becomes the watched app when told to, and the
// app (a shell too, under its own name) that becomes sleep.
TEST_F(WatcherTest, ARealProcessBecomingAnotherProgram) {
  auto procs = std::make_shared<platform::ProcProcesses>();
  parts.processes = procs;
  ProgramCopy app("vantrelexec", "/bin/sh");
  Json params = {{"apps", {app.name}}};
  subscribe({{"app_started", params}, {"app_closed", params}});
  // The shell waits for one line, then execs the copied shell, which waits again and then execs
  // sleep. The process id never changes.
  testing_child::ChildProcess child(
      "/bin/sh", {"-c", "read go; exec " + app.path.string() + " -c 'read go; exec sleep 30'"});
  ASSERT_TRUE(child.started());
  // Three cycles take the waiting shell past its first reads before anything execs.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cycle().empty());
  // Polls the real process up to 500 times, 10 ms apart, until its executable's file name matches,
  // so the exec has happened before any cycle is counted.
  auto becomes = [&](const std::string& file_name) {
    for (int i = 0; i < 500; ++i) {
      auto exe = procs->read_program(child.pid());
      if (exe && std::filesystem::path(*exe).filename() == file_name) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  auto within_checks = [&] {
    std::vector<Fired> all;
    for (std::uint64_t i = 0; i < actions::EXEC_CHECK_CYCLES && all.empty(); ++i) all = cycle();
    return all;
  };
  const Json data = {{"app", app.name}, {"process", app.name}};
  ASSERT_TRUE(child.send_line("go"));
  ASSERT_TRUE(becomes(app.name));
  EXPECT_EQ(within_checks(), (std::vector<Fired>{{"app_started", data, false}}));
  ASSERT_TRUE(child.send_line("go"));
  ASSERT_TRUE(becomes("sleep"));
  // Becoming sleep under the same id is expected to end the watched app.
  EXPECT_EQ(within_checks(), (std::vector<Fired>{{"app_closed", data, false}}));
  child.terminate();
  child.wait();
}

}  // namespace
