#pragma once
// The engine's vocabulary: the action kinds this computer performs, the
// trigger kinds it can watch and the device values it can read, in the order
// of the capabilities and the switch rows. Names compare exactly.

#include <array>
#include <string_view>

namespace automations {

inline constexpr std::array<std::string_view, 14> ACTION_KINDS = {
    "notify", "open_url",    "open_app", "media", "set_volume", "clipboard",  "lock_screen",
    "speak",  "ring",        "ask",      "ask_text", "ask_number", "get_values", "run_command"};

inline constexpr std::array<std::string_view, 8> TRIGGER_KINDS = {
    "startup", "app_started", "app_closed", "idle", "active", "screen", "battery_level", "charging"};

inline constexpr std::array<std::string_view, 8> VALUE_NAMES = {
    "active_app", "idle_seconds", "volume", "clipboard", "name", "os", "battery", "charging"};

bool is_action_kind(std::string_view type);
bool is_watched_trigger(std::string_view type);

// Whether this computer can watch the trigger, from what the watcher found.
bool trigger_supported(bool can_detect_idle, bool can_detect_lock, bool has_battery,
                       std::string_view type);

}  // namespace automations
