#pragma once
// The trigger watcher: the body of the thread "automations", started once by
// the engine. It probes what this computer can detect, stores that with
// watcher_ready in the run-time record, then watches the subscribed triggers
// and hands what it sees to automations::fire_trigger.

#include "state/app_state.h"

namespace actions {

void trigger_watcher(state::StatePtr state);

}  // namespace actions
