#pragma once
// The shared state of the running program. Created once by main and shared by
// counted reference with every command, task and thread.
//
// Each part has its own lock; there is no lock over the whole record. A lock is
// held only to copy, replace or change its part, never across a request, a
// sleep or a wait. The settings lock is held for the whole of save_config.
// Only two operations hold several locks, always in this order:
//   send_state: devices_error, then the ring state, then jobs, then received;
//   status:     now_playing, then update_status of Updates, then notify_status.
// The settings lock is never held together with another part's lock.
// Notifying a wake signal never blocks, so it may happen under a lock.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/wake_signal.h"
#include "config/config.h"
#include "state/automations_runtime.h"
#include "state/send_types.h"
#include "state/service_reach.h"
#include "state/track.h"
#include "state/update_status.h"

namespace state {

struct AppState {
  explicit AppState(config::Config c) : config(std::move(c)) {}

  base::Guarded<config::Config> config;
  base::Guarded<std::optional<nowplaying::Track>> now_playing;
  base::Guarded<std::vector<nowplaying::LiveApp>> live_apps;
  base::WakeSignal notify_wake;
  base::Guarded<std::string> notify_status;
  base::Guarded<std::vector<sending::Device>> devices;
  base::Guarded<std::optional<std::string>> devices_error;
  base::Guarded<std::vector<sending::TransferJob>> jobs;
  base::Guarded<std::deque<sending::ReceivedItem>> received;
  base::WakeSignal send_wake;
  base::Guarded<automations::Runtime> automations_runtime;
  base::WakeSignal automations_wake;
  base::WakeSignal events_wake;
  // An action run ended (a sign-out waits on it for the answers it took).
  base::WakeSignal action_run_ended;
  ServiceReach service_reach;
};

using StatePtr = std::shared_ptr<AppState>;
using UpdatesPtr = std::shared_ptr<updater::Updates>;

}  // namespace state
