#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace updater {

// The self-update's state: "checking", "up_to_date", "downloading",
// "restarting" or "error"; empty until the first check starts.
struct UpdateStatus {
  std::string state;
  std::optional<std::string> version;
};

// The second shared record: written only by the self-update.
struct Updates {
  base::Guarded<UpdateStatus> update_status;
  std::atomic<bool> busy{false};
};

}  // namespace updater
