#pragma once
// The self-update as the rest of the program sees it: the loop started at
// setup, the check that `check_updates` starts, and the status in Updates.
//
// update_check_loop waits UPDATE_FIRST_DELAY, then runs check_for_update and
// waits UPDATE_INTERVAL after each check ends. A check that finds `busy` set
// returns at once; `busy` is always released when a check ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "state/app_handle.h"
#include "base/json.h"
#include "state/update_status.h"

namespace updater {

inline constexpr std::chrono::seconds UPDATE_FIRST_DELAY{20};
inline constexpr std::chrono::seconds UPDATE_INTERVAL{21600};

// Replaces the status under its lock.
void set_update_status(Updates& updates, std::string state, std::optional<std::string> version);

// A copy of the status taken under its lock.
UpdateStatus get_update_status(Updates& updates);

// {"state":…,"version":…}; version null when absent.
base::OrderedJson update_status_to_json(const UpdateStatus& status);

// One update check; returns at once when another check holds `busy`.
void check_for_update(const state::AppHandle& app, const std::shared_ptr<Updates>& updates);

// The periodic update task, spawned once at setup.
void update_check_loop(state::AppHandle app, std::shared_ptr<Updates> updates);

}  // namespace updater
