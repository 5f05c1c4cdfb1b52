#pragma once
// The user's media app filter, the choice of the session to show, and the
// lists of live and remembered apps from which the window builds its picker.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "config/config.h"
#include "nowplaying/media_session.h"
#include "nowplaying/track.h"

namespace nowplaying {

// The most remembered apps; the oldest go first.
inline constexpr std::size_t SEEN_APPS_LIMIT = 40;

// Whether an app key passes the filter. Keys are compared as exact text;
// "allow" with an empty list passes nothing.
bool passes_filter(const std::string& key, config::FilterMode mode, const std::vector<std::string>& apps);

// The place of the session to show: the first passing session that plays,
// else the first passing one.
std::optional<std::size_t> chosen_session(const std::vector<MediaSession>& sessions, config::FilterMode mode,
                                          const std::vector<std::string>& apps);

// The sessions that pass the filter, in their order.
std::vector<MediaSession> filter_sessions(const std::vector<MediaSession>& sessions,
                                          config::FilterMode mode,
                                          const std::vector<std::string>& apps);

// The first passing session that plays, else the first passing one.
std::optional<Track> choose_session(const std::vector<MediaSession>& sessions,
                                    config::FilterMode mode,
                                    const std::vector<std::string>& apps);

Track track_from_session(const MediaSession& session);

// One LiveApp per session, unfiltered, in session order.
std::vector<LiveApp> collect_live_apps(const std::vector<MediaSession>& sessions);

// Replaces the live apps, then remembers apps not seen before in the settings
// (newest SEEN_APPS_LIMIT kept) and saves them when one was added. Takes the
// live-apps lock and then the settings lock, never both at once.
void update_seen_apps(state::AppState& state, const std::vector<MediaSession>& sessions);

}  // namespace nowplaying
