/*
 * Applies the user's all/allow/deny app filter to media sessions, picks which session to show, and
 * records live and ever-seen apps in the shared state. The chooser and the session filter both go
 * through passes_filter. update_seen_apps writes the live list first, then appends unknown keys to
 * the settings' seen_apps while holding the settings lock, and saves only when something was
 * added.
 */
#include "nowplaying/media_filter.h"

#include <algorithm>

namespace nowplaying {

bool passes_filter(const std::string& key, config::FilterMode mode, const std::vector<std::string>& apps) {
  bool listed = std::find(apps.begin(), apps.end(), key) != apps.end();
  // Mode all ignores the list entirely; a mode matching none of the three branches passes nothing.
  return mode == config::FilterMode::all || (mode == config::FilterMode::allow && listed) ||
         (mode == config::FilterMode::deny && !listed);
}

std::vector<MediaSession> filter_sessions(const std::vector<MediaSession>& sessions,
                                          config::FilterMode mode,
                                          const std::vector<std::string>& apps) {
  std::vector<MediaSession> out;
  for (const auto& s : sessions)
    if (passes_filter(s.key, mode, apps)) out.push_back(s);
  return out;
}

std::optional<std::size_t> chosen_session(const std::vector<MediaSession>& sessions, config::FilterMode mode,
                                          const std::vector<std::string>& apps) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!passes_filter(sessions[i].key, mode, apps)) continue;
    // A playing session wins even over an earlier paused one: paused A and then playing B give 1.
    if (sessions[i].playing) return i;
    if (!first) first = i;
  }
  return first;
}

std::optional<Track> choose_session(const std::vector<MediaSession>& sessions,
                                    config::FilterMode mode,
                                    const std::vector<std::string>& apps) {
  auto chosen = chosen_session(sessions, mode, apps);
  if (!chosen) return std::nullopt;
  return track_from_session(sessions[*chosen]);
}

Track track_from_session(const MediaSession& s) {
  return Track{s.title,       s.artist,      s.album,   s.art_url,
               s.duration_ms, s.position_ms, s.playing, s.app};
}

std::vector<LiveApp> collect_live_apps(const std::vector<MediaSession>& sessions) {
  std::vector<LiveApp> out;
  out.reserve(sessions.size());
  for (const auto& s : sessions) out.push_back(LiveApp{s.key, s.name, s.playing});
  return out;
}

void update_seen_apps(state::AppState& state, const std::vector<MediaSession>& sessions) {
  state.live_apps.set(collect_live_apps(sessions));

  // cfg holds the settings lock until the function returns, so the edit and the save see one list.
  auto cfg = state.config.lock();
  auto& seen = cfg->seen_apps;
  bool added = false;
  for (const auto& s : sessions) {
    // The check also sees entries appended earlier in this loop, so two sessions with one key add
    // it only once.
    bool known = std::any_of(seen.begin(), seen.end(),
                             [&](const config::SeenApp& a) { return a.key == s.key; });
    if (known) continue;
    seen.push_back(config::SeenApp{s.key, s.name});
    added = true;
  }
  if (!added) return;
  if (seen.size() > SEEN_APPS_LIMIT)
    seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(SEEN_APPS_LIMIT));
  // A failed save keeps the entry in memory; the next save of any setting writes it.
  (void)config::save_config(*cfg);
}

}  // namespace nowplaying
