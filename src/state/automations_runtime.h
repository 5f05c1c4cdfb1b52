#pragma once
// The automations engine's run-time state, one part of AppState.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace automations {

struct Subscription {
  std::string type;
  base::Json params;
};

struct Runtime {
  std::string connection_status;  // "", "connecting", "ready" or "error"
  std::optional<std::string> connection_error;
  std::vector<Subscription> subscriptions;
  bool can_detect_idle = false;
  bool can_detect_lock = false;
  bool has_battery = false;
};

}  // namespace automations
