#pragma once
// The self-update as the rest of the program sees it: the loop started at
// setup, the check that `check_updates` starts, and the status in Updates.
//
// update_check_loop waits UPDATE_FIRST_DELAY, then runs check_for_update and
// waits UPDATE_INTERVAL after each check ends, on the monotonic clock. A check
// that finds `busy` set returns at once and leaves the status alone; every
// other check releases `busy` when it ends, unless it ends in a restart.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/update_status.h"
#include "platform/command_runner.h"
#include "updater/exchange.h"
#include "updater/install.h"
#include "updater/settings.h"
#include "updater/trial.h"

namespace updater {

inline constexpr std::chrono::seconds UPDATE_FIRST_DELAY{20};
inline constexpr std::chrono::seconds UPDATE_INTERVAL{21600};

// Replaces the status under its lock.
void set_update_status(Updates& updates, std::string state, std::optional<std::string> version);

// A copy of the status taken under its lock; "idle" while nothing is recorded.
UpdateStatus get_update_status(Updates& updates);

// {"state":…,"version":…}; version null when absent.
base::OrderedJson update_status_to_json(const UpdateStatus& status);

// Starts the installed program in place of this one; returns only when that
// failed, or, where nothing is replaced (the harness, tests), with success.
using Restart = std::function<base::Status(const std::filesystem::path& program,
                                           const std::vector<std::string>& args)>;

// Points the desktop's entries (menu, icon, start at login) at a program.
using PlaceOnDesktop = std::function<void(const std::filesystem::path& program)>;

// Everything a check needs besides the running version, fixed at start.
struct UpdaterSetup {
  UpdaterSettings settings;
  Limits limits;
  std::optional<InstallPaths> paths;   // none: nowhere to install, every check fails
  std::vector<std::string> launch_args;  // the program's arguments after its own path
  std::optional<std::filesystem::path> running_program;
  std::shared_ptr<platform::CommandRunner> runner;  // tries a new version; none: every install fails
  std::chrono::seconds trial_limit = TRIAL_LIMIT;
  Restart restart;
  PlaceOnDesktop place_on_desktop;  // none: nothing to point
  std::function<void(InstallStep)> install_reached;  // tests stop an install there
};

// The setup of this process: the context's "updater" object, then the test
// hook's variables, this user's folders, the running program and the
// arguments it was started with. The restart, the runner and the desktop's
// entries still have to be set.
base::Result<UpdaterSetup> updater_setup(const base::OrderedJson& settings, const EnvLookup& env);

// Installs the setup that check_for_update uses; once, before the loop starts.
void init_updater(UpdaterSetup setup);

// One update check with the installed setup.
void check_for_update(const state::AppHandle& app, const std::shared_ptr<Updates>& updates);

// One update check: "checking", then "up_to_date", "error", or "downloading"
// and, once the package is verified and installed, "restarting" and the
// restart. Returns at once, recording nothing, when another check holds `busy`.
void run_check(const UpdaterSetup* setup, const std::string& running_version, Updates& updates);

// The periodic update task, spawned once at setup.
void update_check_loop(state::AppHandle app, std::shared_ptr<Updates> updates);

// The loop's steps with its waits given: `sleep` waits on the monotonic clock
// and returns false to end the loop.
void run_update_loop(const std::function<bool(std::chrono::seconds)>& sleep,
                     const std::function<void()>& check);

// The running program's arguments after its own path.
std::vector<std::string> launch_arguments();

// Executes `program` with `args` in place of this process; returns only on failure.
base::Status replace_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args);

// The running program's path.
std::optional<std::filesystem::path> running_program();

// At start: removes what earlier updates left behind (see remove_stale_updates).
void clean_up_updates();

// What the desktop's entries start for this process: the stable path once an
// update has made it, else the running program.
std::optional<std::filesystem::path> program_to_start();

}  // namespace updater
