/*
 * Stores, reads and serialises the update status kept in Updates.
 */
#include "updater/updater.h"

namespace updater {

void set_update_status(Updates& updates, std::string state, std::optional<std::string> version) {
  UpdateStatus next{std::move(state), std::move(version)};
  updates.update_status.set(std::move(next));
}

UpdateStatus get_update_status(Updates& updates) {
  UpdateStatus copy = updates.update_status.copy();
  // An empty state means nothing was recorded yet, so readers see "idle" instead.
  if (copy.state.empty()) return UpdateStatus{"idle", std::nullopt};
  return copy;
}

base::OrderedJson update_status_to_json(const UpdateStatus& status) {
  base::OrderedJson j = base::OrderedJson::object();
  j["state"] = status.state;
  // A missing version becomes JSON null.
  j["version"] = base::or_null(status.version);
  return j;
}

}  // namespace updater
