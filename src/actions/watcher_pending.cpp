// Until the watcher is built: it reports at once that it has probed this
// computer, which can detect nothing, and watches nothing.
#include "actions/trigger_watcher.h"

namespace actions {

void trigger_watcher(state::StatePtr state) {
  auto runtime = state->automations_runtime.lock();
  runtime->can_detect_idle = false;
  runtime->can_detect_lock = false;
  runtime->has_battery = false;
  runtime->watcher_ready = true;
}

}  // namespace actions
