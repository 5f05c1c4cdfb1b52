#pragma once
// What this computer tells the service it can do: its actions and triggers
// (with the ones switched off marked), the values it reports and the app names
// an automation may choose from. Built as a JSON value, so every object's keys
// are written sorted and the same capabilities always give the same text.

#include <string_view>
#include <vector>

#include "base/json.h"
#include "config/config.h"
#include "platform/desktop_apps.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::size_t APP_CHOICE_LIMIT = 300;
inline constexpr std::size_t APP_LABEL_CHARS = 80;

base::Json collect_action_capabilities(const config::Config& settings);
base::Json collect_trigger_capabilities(bool can_detect_idle, bool can_detect_lock,
                                        bool has_battery, const config::Config& settings);
base::Json collect_enabled_value_names(const config::Config& settings);
// {"open_app", "app_started", "app_closed"} from the menu's apps, in their order.
base::Json collect_app_choices(const std::vector<platform::StartMenuApp>& apps);

base::Json build_capabilities(state::AppState& state, const config::Config& settings,
                              const std::vector<platform::StartMenuApp>& apps,
                              std::string_view version);

}  // namespace automations
