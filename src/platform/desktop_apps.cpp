#include "platform/desktop_apps.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"

namespace platform {

bool compare_names(const std::string& a, const std::string& b) {
  return base::to_lower_unicode(a) < base::to_lower_unicode(b);
}

void sort_start_menu_apps(std::vector<StartMenuApp>& apps) {
  std::stable_sort(apps.begin(), apps.end(),
                   [](const StartMenuApp& a, const StartMenuApp& b) { return compare_names(a.name, b.name); });
  std::vector<StartMenuApp> kept;
  for (auto& app : apps)
    if (kept.empty() || !base::ascii_iequals(kept.back().name, app.name)) kept.push_back(std::move(app));
  apps = std::move(kept);
}

}  // namespace platform
