#pragma once
// The now-playing loop: tells the service what this computer plays.
//
// Started once at setup (a named std::jthread) and runs until the process
// ends or its stop token is requested. Every 250 ms it reads the media
// sessions, refreshes the live and remembered apps, chooses the session to
// show and stores it in AppState.now_playing. While signed in it posts the
// report to "/state/media" when it changes and again after a minute, or pings
// "/device/ping" once a minute while nothing is shown. It holds no lock across
// a request; a slow request delays the next ticks, and ticks missed meanwhile
// are skipped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "base/http_client.h"
#include "config/config.h"
#include "nowplaying/lyrics.h"
#include "nowplaying/track.h"
#include "platform/media_sessions.h"

namespace nowplaying {

inline constexpr std::chrono::milliseconds NOW_PLAYING_TICK{250};
// A position off by more than this from the reckoned one counts as a seek.
inline constexpr std::int64_t SEEK_TOLERANCE = 1500;  // ms
inline constexpr std::chrono::milliseconds MEDIA_POST_INTERVAL{60000};

// The report posted to "/state/media".
struct NowPlaying {
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> art_url;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> started_at;  // wall-clock ms when the track was at 0
  std::optional<std::int64_t> paused_at;   // wall-clock ms when first seen paused
  std::optional<std::string> current_lyric;
  std::optional<std::vector<LyricLine>> lyrics;
  std::string source = "desktop";
};

// Compact JSON, keys in field order, absent values null.
std::string now_playing_json(const NowPlaying& report);

// Whether `report` counts as the last posted one: every field equal except
// `source`, and `started_at` within SEEK_TOLERANCE.
bool same_track(const NowPlaying& report, const std::optional<NowPlaying>& last);

// POST the report; the answer's status, or 0 when none came (or when the
// service address may not carry the token).
long post_media_state(base::HttpClient& client, const config::Config& config,
                      const NowPlaying& report);
// POST "/device/ping" with no body; the status, or 0.
long ping_device(base::HttpClient& client, const config::Config& config);

// Time as the loop sees it; tests drive it by hand.
struct NowPlayingClock {
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  // Wall-clock milliseconds since 1970 (0 before).
  std::function<std::int64_t()> wall_now_ms;
  // Returns at `until` or as soon as `stop` is requested.
  std::function<void(std::chrono::steady_clock::time_point until, std::stop_token stop)> sleep_until;
};

NowPlayingClock system_now_playing_clock();

struct NowPlayingOptions {
  std::shared_ptr<platform::MediaSessions> sessions;  // required
  NowPlayingClock clock = system_now_playing_clock();
  LyricsLookup lyrics;
};

// The tick after the pass of the tick at `scheduled` ended at `now`: the next
// point of the 250 ms grid after `now`, skipping those already past.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point scheduled,
                                                std::chrono::steady_clock::time_point now);

// The loop's state between passes; one pass per tick.
class NowPlayingLoop {
 public:
  NowPlayingLoop(state::StatePtr state, NowPlayingOptions options);

  void pass();
  // Ticks until `stop` is requested; the first tick at once.
  void run(std::stop_token stop);

 private:
  struct TrackKey {
    std::string title;
    std::optional<std::string> artist;
    bool playing = false;
  };

  void send_ping(const config::Config& copy);
  void report_track(const config::Config& copy, const Track& track);

  state::StatePtr state_;
  NowPlayingOptions options_;
  base::HttpClient client_;
  std::optional<std::int64_t> started_at_;
  std::optional<std::int64_t> paused_at_;
  std::optional<TrackKey> last_track_;
  // The position seen in the last pass with a track.
  std::optional<std::int64_t> last_position_;
  std::optional<std::vector<LyricLine>> lyrics_;
  std::optional<NowPlaying> last_posted_;
  // Monotonic time of the last report or ping; none before the first.
  std::optional<std::chrono::steady_clock::time_point> last_sent_at_;
};

// The task body. Never returns unless `stop` is requested.
void now_playing_loop(state::StatePtr state, NowPlayingOptions options, std::stop_token stop = {});

}  // namespace nowplaying
