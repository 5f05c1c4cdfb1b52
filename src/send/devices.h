#pragma once
// The user's devices as the service reports them: the strict reader of the
// list, the fetch that stores it, and the loop that keeps it current.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"

namespace sending {

// Minimum time between two passes of the loop unless woken.
inline constexpr std::chrono::seconds DEVICE_REFRESH_INTERVAL{60};

// One device from an object (unknown keys ignored) or an array of the six
// values in field order; "id", "name", "kind" required. A wrong type, null
// included, fails.
base::Result<Device> read_device(const base::Json& value);

// The answer {"devices": [...]}, read whole or not at all (a repeated key or a
// bad device fails it).
base::Result<std::vector<Device>> read_device_list(std::string_view body);

// Fetches the list and stores the outcome: the list and no error, or the
// error text with the old list kept. The tray is refreshed when any device
// changed.
base::Result<std::vector<Device>> fetch_devices(const state::StatePtr& state);

// Signed in: fetch; signed out: empty the list. Then wait 60 seconds or until
// send_wake; again until `stop` (never, for the program's own loop).
void device_refresh_loop(const state::StatePtr& state, std::stop_token stop = {});

// A copy of the device with that id (this computer included).
std::optional<Device> find_device(const state::StatePtr& state, const std::string& id);

}  // namespace sending
