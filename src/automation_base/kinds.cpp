/*
 * Checks names against the fixed kind lists and says whether a trigger kind can work with what
 * this computer detects.
 */
#include "automation_base/kinds.h"

#include <algorithm>

namespace automations {

bool is_action_kind(std::string_view type) {
  return std::find(ACTION_KINDS.begin(), ACTION_KINDS.end(), type) != ACTION_KINDS.end();
}

bool is_watched_trigger(std::string_view type) {
  return std::find(TRIGGER_KINDS.begin(), TRIGGER_KINDS.end(), type) != TRIGGER_KINDS.end();
}

bool trigger_supported(bool can_detect_idle, bool can_detect_lock, bool has_battery,
                       std::string_view type) {
  if (type == "idle" || type == "active") return can_detect_idle;
  if (type == "screen") return can_detect_lock;
  if (type == "charging" || type == "battery_level") return has_battery;
  // Unknown names and kinds that do not depend on idle, lock or battery detection count as
  // supported.
  return true;
}

}  // namespace automations
