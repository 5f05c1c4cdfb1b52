#pragma once
// The bodies of the preference, status and media-filter commands, and the
// records they answer.

#include <optional>
#include <string>
#include <vector>

#include "state/app_handle.h"
#include "state/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "config/config.h"
#include "nowplaying/track.h"
#include "state/update_status.h"

namespace app {

// What `status` answers.
struct Status {
  bool configured = false;  // the access token is not empty
  std::string api_url;
  std::optional<nowplaying::Track> track;
  std::string version;
  updater::UpdateStatus update;  // "idle" with no version before the first check
  std::string notifications;     // "receiving", "reconnecting" or "off"
  bool tray = true;              // a tray host shows the tray icon
};

// One app the user can pick in the media filter.
struct KnownApp {
  std::string key;
  std::string name;
  bool live = false;
  bool playing = false;
  bool operator==(const KnownApp&) const = default;
};

// What `media_filter` answers.
struct MediaFilter {
  config::FilterMode mode = config::FilterMode::all;
  std::vector<std::string> apps;
  std::vector<KnownApp> known;
};

// JSON objects with their keys in field order.
base::OrderedJson status_to_json(const Status& s);
base::OrderedJson known_app_to_json(const KnownApp& k);
base::OrderedJson media_filter_to_json(const MediaFilter& f);

// A copy of the settings, tokens included.
config::Config get_config(const state::StatePtr& state);

// Takes api_url, scrobble_listenbrainz, open_links and notifications from
// `given` and saves; a changed notifications wakes the notification loop.
base::Status set_config(const state::StatePtr& state, const config::Config& given);

// The status snapshot. Locks: settings copy; then now_playing held while the
// update status and the notification status are read.
Status status(const state::AppHandle& app, const state::StatePtr& state, updater::Updates& updates);

// Live apps first, then seen apps, then listed keys; each key once.
MediaFilter media_filter(const state::StatePtr& state);

// Trims and lower-cases each entry, drops empty ones and neighbouring repeats.
std::vector<std::string> normalize_media_apps(const std::vector<std::string>& apps);

// Stores the mode and the normalised list, then saves.
base::Status set_media_filter(const state::StatePtr& state, config::FilterMode mode,
                              const std::vector<std::string>& apps);

// Whether start at login is on.
base::Result<bool> get_autostart(const state::AppHandle& app);

// Turns start at login on or off.
base::Status set_autostart(const state::AppHandle& app, bool enabled);

}  // namespace app
