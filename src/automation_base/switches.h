#pragma once
// The user's switches: the master switch, one key per action, trigger and
// value in Config::automations_off, the run-command mode and clipboard
// sharing. Pure functions of a settings copy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace automations {

inline constexpr std::string_view TURNED_OFF = "turned_off";
inline constexpr std::string_view MASTER_OFF_TEXT = "Turn on automations in the Vantrel desktop app";
inline constexpr std::string_view SWITCHED_OFF_TEXT =
    "It's switched off in the Vantrel desktop app's Automations tab";
inline constexpr std::string_view RUN_COMMANDS_OFF_TEXT =
    "Run commands is off in the desktop app (Automations tab)";

// One on/off row of the Automations view.
struct SwitchItem {
  std::string type;
  bool on = true;
  std::optional<std::string> note;  // why it cannot work on this computer
};

struct Refusal {
  std::string code;
  std::string text;
};

bool trigger_enabled(const config::Config& settings, std::string_view kind);
std::optional<Refusal> action_block_reason(const config::Config& settings, std::string_view kind);
bool value_enabled(const config::Config& settings, std::string_view name);

// What the watcher found out about this computer.
struct ComputerFacts {
  bool can_detect_idle = false;
  bool can_detect_lock = false;
  bool has_battery = false;
};

std::vector<SwitchItem> collect_action_switches(const config::Config& settings);
std::vector<SwitchItem> collect_trigger_switches(const ComputerFacts& facts,
                                                 const config::Config& settings);
std::vector<SwitchItem> collect_value_switches(const config::Config& settings);

}  // namespace automations
