#include "updater/updater.h"

namespace updater {

void set_update_status(Updates& updates, std::string state, std::optional<std::string> version) {
  updates.update_status.set(UpdateStatus{std::move(state), std::move(version)});
}

UpdateStatus get_update_status(Updates& updates) { return updates.update_status.copy(); }

base::OrderedJson update_status_to_json(const UpdateStatus& status) {
  base::OrderedJson j = base::OrderedJson::object();
  j["state"] = status.state;
  j["version"] = status.version ? base::OrderedJson(*status.version) : base::OrderedJson(nullptr);
  return j;
}

void check_for_update(const state::AppHandle&, const std::shared_ptr<Updates>& updates) {
  if (updates->busy.exchange(true)) return;
  // Until the self-update lands a check finds nothing and leaves the status as it is.
  updates->busy.store(false);
}

void update_check_loop(state::AppHandle, std::shared_ptr<Updates>) {}

}  // namespace updater
