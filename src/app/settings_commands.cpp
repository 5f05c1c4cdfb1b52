/*
 * Runs the settings, status and media-filter commands on the shared AppState. Reads take copies of
 * the config under its lock. Writes change fields on the locked config and save it before the lock
 * is released. Results are plain records that the *_to_json functions turn into ordered JSON.
 */
#include "app/settings_commands.h"

#include <algorithm>

#include "base/utf8.h"
#include "notify/notify.h"
#include "updater/updater.h"

namespace app {
namespace {

constexpr const char* NO_AUTOSTART = "Start at login isn't available on this computer.";

bool has_key(const std::vector<KnownApp>& known, const std::string& key) {
  return std::any_of(known.begin(), known.end(), [&](const KnownApp& k) { return k.key == key; });
}

platform::Autostart* autostart_of(const state::AppHandle& app) {
  return app.platform ? app.platform->autostart.get() : nullptr;
}

}  // namespace

base::OrderedJson status_to_json(const Status& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["configured"] = s.configured;
  j["api_url"] = s.api_url;
  // A missing track becomes JSON null, not an absent key.
  j["track"] = s.track ? nowplaying::track_to_json(*s.track) : base::OrderedJson(nullptr);
  j["version"] = s.version;
  j["update"] = updater::update_status_to_json(s.update);
  j["notifications"] = s.notifications;
  j["tray"] = s.tray;
  return j;
}

base::OrderedJson known_app_to_json(const KnownApp& k) {
  base::OrderedJson j = base::OrderedJson::object();
  j["key"] = k.key;
  j["name"] = k.name;
  j["live"] = k.live;
  j["playing"] = k.playing;
  return j;
}

base::OrderedJson media_filter_to_json(const MediaFilter& f) {
  base::OrderedJson j = base::OrderedJson::object();
  j["mode"] = std::string(config::filter_mode_name(f.mode));
  j["apps"] = f.apps;
  base::OrderedJson known = base::OrderedJson::array();
  for (const auto& k : f.known) known.push_back(known_app_to_json(k));
  j["known"] = std::move(known);
  return j;
}

config::Config get_config(const state::StatePtr& state) { return state->config.copy(); }

base::Status set_config(const state::StatePtr& state, const config::Config& given) {
  // The lock stays held through save_config, so nothing else holding this lock can change the
  // settings between the edit and the save.
  auto settings = state->config.lock();
  settings->api_url = given.api_url;
  settings->scrobble_listenbrainz = given.scrobble_listenbrainz;
  settings->open_links = given.open_links;
  // Only a real change wakes the notification loop; sending the same value again still saves but
  // wakes nothing.
  if (settings->notifications != given.notifications) {
    settings->notifications = given.notifications;
    state->notify_wake.notify();
  }
  return config::save_config(*settings);
}

Status status(const state::AppHandle& app, const state::StatePtr& state, updater::Updates& updates) {
  // The copy is taken before now_playing is locked, so this function never holds the two locks
  // together.
  config::Config settings = state->config.copy();
  Status s;
  s.configured = !settings.access_token.empty();
  s.api_url = settings.api_url;
  {
    auto now_playing = state->now_playing.lock();
    s.track = *now_playing;
    s.version = app.version;
    updater::UpdateStatus update = updater::get_update_status(updates);
    // An empty state means no check has happened yet, and it is reported as "idle" with no
    // version.
    s.update = update.state.empty() ? updater::UpdateStatus{"idle", std::nullopt} : update;
    s.notifications = notify::get_notify_status(state);
  }
  // Without a tray_shown callback, the tray counts as shown.
  s.tray = !app.tray_shown || app.tray_shown();
  return s;
}

MediaFilter media_filter(const state::StatePtr& state) {
  config::Config settings = state->config.copy();
  std::vector<nowplaying::LiveApp> live = state->live_apps.copy();

  MediaFilter f;
  f.mode = settings.media_mode;
  f.apps = settings.media_apps;
  // The order decides which entry wins: a key that is both live and seen, such as "vlc", appears
  // once, as the live entry with its live name.
  for (const auto& app : live) f.known.push_back({app.key, app.name, true, app.playing});
  for (const auto& seen : settings.seen_apps)
    if (!has_key(f.known, seen.key)) f.known.push_back({seen.key, seen.name, false, false});
  for (const auto& key : settings.media_apps)
    if (!has_key(f.known, key))
      f.known.push_back({key, nowplaying::media_app_display_name(key, key), false, false});
  return f;
}

std::vector<std::string> normalize_media_apps(const std::vector<std::string>& apps) {
  std::vector<std::string> out;
  for (const auto& entry : apps) {
    // For example, {" Spotify", "spotify", "", "VLC", "spotify"} gives {"spotify", "vlc",
    // "spotify"}: an entry is dropped only when it equals the one just before it.
    std::string app = base::to_lower_unicode(base::trim_unicode(entry));
    if (app.empty() || (!out.empty() && out.back() == app)) continue;
    out.push_back(std::move(app));
  }
  return out;
}

base::Status set_media_filter(const state::StatePtr& state, config::FilterMode mode,
                              const std::vector<std::string>& apps) {
  // The list is normalised before the settings lock is taken, so the lock covers only the stores
  // and the save.
  std::vector<std::string> normalized = normalize_media_apps(apps);
  auto settings = state->config.lock();
  settings->media_mode = mode;
  settings->media_apps = std::move(normalized);
  return config::save_config(*settings);
}

base::Result<bool> get_autostart(const state::AppHandle& app) {
  platform::Autostart* autostart = autostart_of(app);
  if (!autostart) return base::error(NO_AUTOSTART);
  return autostart->is_enabled();
}

base::Status set_autostart(const state::AppHandle& app, bool enabled) {
  platform::Autostart* autostart = autostart_of(app);
  if (!autostart) return base::error(NO_AUTOSTART);
  // Turning autostart off needs no program path; turning it on points the entry at the path
  // updater::program_to_start finds.
  if (!enabled) return autostart->disable();
  auto program = updater::program_to_start();
  if (!program) return base::error("Couldn't find this program's path.");
  return autostart->enable(*program);
}

}  // namespace app
