#pragma once
// One action the service asks this computer to do.

#include <cstdint>
#include <string>

#include "base/json.h"

namespace automations {

struct ActionRequest {
  std::int64_t id = 0;
  std::string automation;  // display name of the automation that sent it
  std::string type;        // the action kind; empty when none was named
  base::Json params = base::Json::object();
  std::int64_t expires_at = 0;  // Unix seconds; 0: no expiry
  bool test = false;
};

}  // namespace automations
