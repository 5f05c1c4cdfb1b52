#pragma once
// The connection loop: while someone is signed in it announces the
// capabilities (PUT only when their text changed), fetches the subscriptions,
// starts an action fetch and fires the pending start-up trigger once. It
// re-checks every CONNECTION_RECHECK, at once on automations_wake, and backs
// off 3 s doubling to 60 s after failures (a wake-up resets the back-off).
// It holds no lock across a request, a wait or the capabilities job.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "automations/capabilities.h"
#include "base/result.h"
#include "platform/desktop_apps.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::chrono::seconds CONNECTION_RECHECK{1800};
inline constexpr std::int64_t STARTUP_UPTIME_LIMIT = 899;  // seconds since boot
inline constexpr int WATCHER_READY_CHECKS = 50;
inline constexpr std::chrono::milliseconds WATCHER_READY_PAUSE{100};
inline constexpr const char* NO_AUTOMATIONS_TEXT =
    "This Vantrel server doesn't do device automations yet";

// What a round needs besides the state: the build's version, the menu's apps
// and what the desktop lets the actions and triggers do (probed each round).
struct LoopParts {
  std::string version;
  std::function<std::vector<platform::StartMenuApp>()> apps;
  std::function<DesktopReach()> reach;
};

// Sets pending_startup when the computer booted at most STARTUP_UPTIME_LIMIT ago.
void note_pending_startup(state::AppState& state);

// One announcement: success, or the text for the Automations tab.
base::Status announce(const state::StatePtr& state, const config::Config& settings,
                      const LoopParts& parts);

// The loop's body; returns only when `stop` is requested.
void capabilities_loop(state::StatePtr state, LoopParts parts, std::stop_token stop = {});

}  // namespace automations
