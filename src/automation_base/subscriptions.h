#pragma once
// The trigger subscriptions the service sends, and the question the watcher
// and fire_trigger ask before they watch or report a trigger.

#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "config/config.h"
#include "state/app_state.h"

namespace automations {

// The "triggers" array of a subscriptions answer; malformed entries skipped.
std::vector<Subscription> collect_subscriptions(const base::Json& answer);

// The params of the first subscription of that kind, when the trigger is on,
// someone is signed in and the service subscribed to it; none otherwise.
std::optional<base::Json> subscription_params(state::AppState& state,
                                              const config::Config& settings,
                                              std::string_view kind);

}  // namespace automations
