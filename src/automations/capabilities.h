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
#include "platform/desktop_windows.h"
#include "platform/media_control.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::size_t APP_CHOICE_LIMIT = 300;
inline constexpr std::size_t APP_LABEL_CHARS = 80;

// What the desktop lets this program do that an action or trigger falls back
// on; the defaults claim no limit.
struct DesktopReach {
  bool can_press_media_keys = true;  // the media action's fallback when no player takes a command
  bool can_list_windows = true;      // the app triggers' "any"
};

// Asks the desktop's parts; a missing part can do nothing.
DesktopReach probe_desktop_reach(platform::MediaControl* media, platform::DesktopWindows* windows);

// The hints an entry that is not switched off carries when the desktop holds
// part of it back; the entry itself stays usable.
inline constexpr std::string_view NO_MEDIA_KEYS_HINT =
    "This desktop takes no pressed media keys: only a running player that takes commands responds";
inline constexpr std::string_view NO_WINDOW_LIST_HINT =
    "This desktop doesn't list its windows: named apps are noticed, \"any app\" is not";

base::Json collect_action_capabilities(const config::Config& settings, const DesktopReach& reach = {});
base::Json collect_trigger_capabilities(bool can_detect_idle, bool can_detect_lock,
                                        bool has_battery, const config::Config& settings,
                                        const DesktopReach& reach = {});
base::Json collect_enabled_value_names(const config::Config& settings);
// {"open_app", "app_started", "app_closed"} from the menu's apps, in their order.
base::Json collect_app_choices(const std::vector<platform::StartMenuApp>& apps);

base::Json build_capabilities(state::AppState& state, const config::Config& settings,
                              const std::vector<platform::StartMenuApp>& apps,
                              std::string_view version, const DesktopReach& reach = {});

}  // namespace automations
