/*
 * Answers from a settings copy whether an action, trigger or value is allowed, and builds the
 * on/off rows of the Automations view. A switch is off when its prefix ("action:", "trigger:" or
 * "value:") plus its name is listed in automations_off. The master switch overrides all of these.
 * run_command also depends on the command mode, and the clipboard value follows clipboard sharing
 * instead of a key of its own.
 */
#include "automation_base/switches.h"

#include <algorithm>

#include "automation_base/kinds.h"

namespace automations {
namespace {

bool is_off(const config::Config& settings, std::string_view prefix, std::string_view name) {
  // Example: prefix "trigger:" and name "idle" look for the key "trigger:idle".
  std::string key = std::string(prefix) + std::string(name);
  const auto& off = settings.automations_off;
  return std::find(off.begin(), off.end(), key) != off.end();
}

constexpr std::string_view NO_OS_SUPPORT = "This desktop doesn't tell apps about it";
constexpr std::string_view NO_BATTERY = "This computer has no battery";

}  // namespace

bool trigger_enabled(const config::Config& settings, std::string_view kind) {
  return settings.automations && !is_off(settings, "trigger:", kind);
}

std::optional<Refusal> action_block_reason(const config::Config& settings, std::string_view kind) {
  // The checks run from broadest to narrowest, so the master switch's refusal wins over a
  // per-action one.
  if (!settings.automations) return Refusal{std::string(TURNED_OFF), std::string(MASTER_OFF_TEXT)};
  if (is_off(settings, "action:", kind))
    return Refusal{std::string(TURNED_OFF), std::string(SWITCHED_OFF_TEXT)};
  if (kind == "run_command" && settings.run_commands == config::CommandMode::off)
    return Refusal{std::string(TURNED_OFF), std::string(RUN_COMMANDS_OFF_TEXT)};
  return std::nullopt;
}

bool value_enabled(const config::Config& settings, std::string_view name) {
  // Clipboard sharing alone decides the clipboard value; a "value:clipboard" key is never
  // consulted.
  if (name == "clipboard") return settings.automations && settings.share_clipboard;
  return settings.automations && !is_off(settings, "value:", name);
}

std::vector<SwitchItem> collect_action_switches(const config::Config& settings) {
  std::vector<SwitchItem> rows;
  for (auto kind : ACTION_KINDS) {
    // run_command gets no row here, since its on/off state is the command mode.
    if (kind == "run_command") continue;
    rows.push_back({std::string(kind), !is_off(settings, "action:", kind), std::nullopt});
  }
  return rows;
}

std::vector<SwitchItem> collect_trigger_switches(const ComputerFacts& facts,
                                                 const config::Config& settings) {
  std::vector<SwitchItem> rows;
  for (auto kind : TRIGGER_KINDS) {
    SwitchItem row{std::string(kind), !is_off(settings, "trigger:", kind), std::nullopt};
    if (!trigger_supported(facts.can_detect_idle, facts.can_detect_lock, facts.has_battery, kind))
      row.note = std::string(kind == "charging" || kind == "battery_level" ? NO_BATTERY
                                                                          : NO_OS_SUPPORT);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SwitchItem> collect_value_switches(const config::Config& settings) {
  std::vector<SwitchItem> rows;
  for (auto name : VALUE_NAMES) {
    bool on = name == "clipboard" ? settings.share_clipboard : !is_off(settings, "value:", name);
    rows.push_back({std::string(name), on, std::nullopt});
  }
  return rows;
}

}  // namespace automations
