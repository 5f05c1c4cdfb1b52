#pragma once
// App names applied to running processes and to the trigger subscriptions'
// parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/processes.h"
#include "platform/screen_lock.h"

namespace actions {

// The process's name without a trailing ".exe" or ".EXE".
std::string strip_exe(const platform::ProcessInfo& process);

// The names a process is found by, normalised: its name, its executable's
// stem, the file name of its first argument; empties and repeated neighbours dropped.
std::vector<std::string> process_names(const platform::ProcessInfo& process);

// One entry of the watcher's per-cycle process list.
struct RunningProcess {
  std::vector<std::string> names;
  std::string name;
};

// The app list of an app_started or app_closed subscription.
struct AppParams {
  std::vector<std::string> apps;  // trimmed, as typed; none that normalise to nothing
  bool any = false;
};

AppParams read_app_params(const base::Json& params);

// A JSON integer that is not negative; fractions and exponents are not integers.
std::optional<std::uint64_t> json_whole_number(const base::Json& value);

// The levels of a battery_level subscription: whole numbers 1..99, in order, repeats kept.
std::vector<std::uint8_t> read_levels(const base::Json& params);

// Some entry normalises to the normalised name.
bool name_equals_any_app(const std::vector<std::string>& apps, std::string_view name);

// The normalised name contains some entry's normalised form.
bool name_contains_any_app(const std::vector<std::string>& apps, std::string_view name);

// Whether the lock screen is in front (the screen is locked); none when the
// desktop did not say.
std::optional<bool> foreground_process(platform::ScreenLock& lock);

}  // namespace actions
