/*
 * Builds the capability JSON this computer sends the service: one entry per action kind, one per
 * supported trigger kind, the enabled value names and the app choices from the menu's apps.
 * build_capabilities reads the idle, lock and battery facts from the runtime under one lock. It
 * then assembles the parts from the Config the caller passes and a DesktopReach that
 * probe_desktop_reach can supply.
 */
#include "automations/capabilities.h"

#include <set>

#include "actions/actions.h"
#include "automation_base/kinds.h"
#include "automation_base/switches.h"
#include "base/utf8.h"

namespace automations {

DesktopReach probe_desktop_reach(platform::MediaControl* media, platform::DesktopWindows* windows) {
  // A null part counts as unable, so a missing media control gives can_press_media_keys false.
  return {media && media->can_press_media_keys(), windows && windows->can_list_windows()};
}

base::Json collect_action_capabilities(const config::Config& settings, const DesktopReach& reach) {
  base::Json list = base::Json::array();
  for (auto kind : ACTION_KINDS) {
    base::Json entry = {{"type", kind}};
    // A block reason wins: such an entry carries needs and its hint, and the media-keys hint is
    // only added to a media entry that is not blocked.
    if (auto refusal = action_block_reason(settings, kind)) {
      entry["needs"] = refusal->code;
      entry["hint"] = refusal->text;
    } else if (kind == "media" && !reach.can_press_media_keys) {
      entry["hint"] = NO_MEDIA_KEYS_HINT;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

base::Json collect_trigger_capabilities(bool can_detect_idle, bool can_detect_lock,
                                        bool has_battery, const config::Config& settings,
                                        const DesktopReach& reach) {
  base::Json list = base::Json::array();
  for (auto kind : TRIGGER_KINDS) {
    // Kinds the computer cannot detect are left out entirely, while supported but switched-off
    // kinds stay listed with needs set to TURNED_OFF.
    if (!trigger_supported(can_detect_idle, can_detect_lock, has_battery, kind)) continue;
    base::Json entry = {{"type", kind}};
    bool app_trigger = kind == "app_started" || kind == "app_closed";
    if (!trigger_enabled(settings, kind)) {
      entry["needs"] = TURNED_OFF;
      entry["hint"] = SWITCHED_OFF_TEXT;
    } else if (app_trigger && !reach.can_list_windows) {
      entry["hint"] = NO_WINDOW_LIST_HINT;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

base::Json collect_enabled_value_names(const config::Config& settings) {
  base::Json list = base::Json::array();
  for (auto name : VALUE_NAMES)
    if (value_enabled(settings, name)) list.push_back(name);
  return list;
}

base::Json collect_app_choices(const std::vector<platform::StartMenuApp>& apps) {
  base::Json open_app = base::Json::array();
  base::Json match = base::Json::array();
  std::set<std::string> taken;
  for (const auto& app : apps) {
    std::string label(base::utf8_prefix(app.name, APP_LABEL_CHARS));
    // open_app takes the first APP_CHOICE_LIMIT apps as they come, duplicates included, each
    // labelled with at most APP_LABEL_CHARS characters of its name.
    if (open_app.size() < APP_CHOICE_LIMIT) open_app.push_back({{"label", label}, {"value", label}});
    const std::string& match_name = app.alt_name.empty() ? app.name : app.alt_name;
    // Match entries skip names that normalize to one already taken, so the first such app wins;
    // the value is the unnormalized alt_name, or the name when alt_name is empty.
    if (match.size() < APP_CHOICE_LIMIT && taken.insert(actions::normalize_app_name(match_name)).second)
      match.push_back({{"label", label}, {"value", match_name}});
  }
  // app_started and app_closed receive the same list.
  return {{"open_app", std::move(open_app)}, {"app_started", match}, {"app_closed", match}};
}

base::Json build_capabilities(state::AppState& state, const config::Config& settings,
                              const std::vector<platform::StartMenuApp>& apps,
                              std::string_view version, const DesktopReach& reach) {
  bool idle = false, lock = false, battery = false;
  {
    auto runtime = state.automations_runtime.lock();
    idle = runtime->can_detect_idle;
    lock = runtime->can_detect_lock;
    battery = runtime->has_battery;
  }
  base::Json caps = base::Json::object();
  caps["actions"] = collect_action_capabilities(settings, reach);
  caps["app"] = "desktop";
  caps["choices"] = collect_app_choices(apps);
  caps["os"] = "linux";
  caps["protocol"] = 1;
  caps["triggers"] = collect_trigger_capabilities(idle, lock, battery, settings, reach);
  caps["values"] = collect_enabled_value_names(settings);
  caps["version"] = version;
  return caps;
}

}  // namespace automations
