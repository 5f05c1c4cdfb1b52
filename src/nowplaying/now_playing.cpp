/*
 * Runs the periodic now-playing sync. Each tick reads sessions, updates the live and seen apps and
 * the shown track, and, when signed in, either pings the device when nothing is shown or posts a
 * JSON report of the track with wall-clock start and pause times and lyrics. NowPlayingLoop keeps
 * the state between ticks: the last track key and position, the derived start and pause times,
 * fetched lyrics, the last posted report and when anything was last sent. That last time limits
 * posts to one per MEDIA_POST_INTERVAL unless the report changed. A 401 answer leads to one token
 * refresh and one retry.
 */
#include "nowplaying/now_playing.h"

#include <condition_variable>
#include <limits>
#include <mutex>

#include "base/json.h"
#include "nowplaying/media_filter.h"
#include "nowplaying/media_session.h"
#include "service/service_url.h"
#include "service/token_refresh.h"

namespace nowplaying {
namespace {

using Steady = std::chrono::steady_clock;

// a - b without overflow.
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  // A 128-bit integer holds any difference of two int64 values: a at the maximum with b = -1
  // clamps to the maximum.
  __int128 d = static_cast<__int128>(a) - b;
  if (d > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (d < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// |a - b - c| > SEEK_TOLERANCE, computed without overflow.
bool off_by_more_than_tolerance(std::int64_t a, std::int64_t b, std::int64_t c) {
  __int128 d = static_cast<__int128>(a) - b - c;
  if (d < 0) d = -d;
  return d > SEEK_TOLERANCE;
}

// A POST to the service with the bearer token; the answer body is dropped unread.
base::HttpRequest service_post(const config::Config& config, std::string_view path) {
  base::HttpRequest req;
  req.method = "POST";
  req.url = service::join_api_path(config.api_url, path);
  req.headers.push_back({"Authorization", "Bearer " + config.access_token});
  req.total_timeout = service::SERVICE_REQUEST_TIMEOUT;
  req.on_body = [](std::string_view) { return true; };
  return req;
}

long status_of(base::HttpClient& client, const base::HttpRequest& req) {
  // An address that may not carry the token is never sent; it returns 0, like a transport failure,
  // so no refresh follows.
  if (!service::may_carry_token(req.url)) return 0;
  base::HttpResult res = client.perform(req);
  return res.ok() ? res->status : 0;
}

}  // namespace

std::string now_playing_json(const NowPlaying& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["title"] = r.title;
  j["artist"] = base::or_null(r.artist);
  j["album"] = base::or_null(r.album);
  j["art_url"] = base::or_null(r.art_url);
  j["duration_ms"] = base::or_null(r.duration_ms);
  j["started_at"] = base::or_null(r.started_at);
  j["paused_at"] = base::or_null(r.paused_at);
  j["current_lyric"] = base::or_null(r.current_lyric);
  if (r.lyrics) {
    base::OrderedJson lines = base::OrderedJson::array();
    for (const auto& l : *r.lyrics) {
      base::OrderedJson line = base::OrderedJson::object();
      line["t"] = l.t;
      line["text"] = l.text;
      lines.push_back(std::move(line));
    }
    j["lyrics"] = std::move(lines);
  } else {
    j["lyrics"] = nullptr;
  }
  j["source"] = r.source;
  // Player texts are not ours: a stray invalid byte must not stop the report.
  return j.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
}

bool same_track(const NowPlaying& r, const std::optional<NowPlaying>& last) {
  if (!last) return false;
  const NowPlaying& l = *last;
  bool started_close = r.started_at.has_value() == l.started_at.has_value() &&
                       (!r.started_at || !off_by_more_than_tolerance(*r.started_at, *l.started_at, 0));
  return r.title == l.title && r.artist == l.artist && r.album == l.album &&
         r.art_url == l.art_url && r.duration_ms == l.duration_ms && r.paused_at == l.paused_at &&
         r.current_lyric == l.current_lyric && r.lyrics == l.lyrics && started_close;
}

long post_media_state(base::HttpClient& client, const config::Config& config,
                      const NowPlaying& report) {
  base::HttpRequest req = service_post(config, "/state/media");
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = now_playing_json(report);
  return status_of(client, req);
}

long ping_device(base::HttpClient& client, const config::Config& config) {
  return status_of(client, service_post(config, "/device/ping"));
}

NowPlayingClock system_now_playing_clock() {
  NowPlayingClock c;
  c.steady_now = [] { return Steady::now(); };
  c.wall_now_ms = []() -> std::int64_t {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Times before the epoch clamp to 0.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
  };
  c.sleep_until = [](Steady::time_point until, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(m);
    // The predicate is never true, so this returns only at the deadline or when stop is requested,
    // which the stop_token overload wakes.
    cv.wait_until(l, stop, until, [] { return false; });
  };
  return c;
}

// With tick T, scheduled S and now S + 2.3T, passed is 2 and the next tick is S + 3T: missed ticks
// are skipped rather than run in a burst, and the phase is kept.
Steady::time_point next_tick(Steady::time_point scheduled, Steady::time_point now) {
  if (now < scheduled) return scheduled + NOW_PLAYING_TICK;
  auto passed = (now - scheduled) / NOW_PLAYING_TICK;
  return scheduled + (passed + 1) * NOW_PLAYING_TICK;
}

NowPlayingLoop::NowPlayingLoop(state::StatePtr state, NowPlayingOptions options)
    : state_(std::move(state)), options_(std::move(options)) {}

void NowPlayingLoop::pass() {
  std::vector<MediaSession> sessions;
  if (options_.sessions) sessions = read_media_sessions(*options_.sessions);
  update_seen_apps(*state_, sessions);
  config::Config copy = state_->config.copy();
  std::optional<Track> track = choose_session(sessions, copy.media_mode, copy.media_apps);
  state_->now_playing.set(track);
  // Without a token, nothing is sent and the tracking state is left as it was.
  if (copy.access_token.empty()) return;

  if (!track) {
    // Clearing everything makes the next track count as new, with fresh times and lyrics.
    started_at_.reset();
    paused_at_.reset();
    last_track_.reset();
    last_position_.reset();
    lyrics_.reset();
    send_ping(copy);
    return;
  }
  report_track(copy, *track);
}

void NowPlayingLoop::send_ping(const config::Config& copy) {
  Steady::time_point now = options_.clock.steady_now();
  if (last_sent_at_ && now - *last_sent_at_ <= MEDIA_POST_INTERVAL) return;
  if (ping_device(client_, copy) == 401)
    if (auto refreshed = service::refresh_access_token(*state_, copy)) ping_device(client_, *refreshed);
  // The time is stored even when the ping fails, so a failure is not retried every tick.
  last_sent_at_ = now;
}

void NowPlayingLoop::report_track(const config::Config& copy, const Track& track) {
  Steady::time_point steady_now = options_.clock.steady_now();
  std::int64_t now = options_.clock.wall_now_ms();

  // A change of album alone is not a new track. Lyrics are fetched only with an artist, and the
  // fetch blocks this tick up to its timeout.
  bool is_new = !last_track_ || last_track_->title != track.title ||
                last_track_->artist != track.artist;
  last_track_ = TrackKey{track.title, track.artist, track.playing};
  if (is_new) {
    started_at_.reset();
    paused_at_.reset();
    lyrics_ = track.artist ? lyrics_for_track(track, options_.lyrics) : std::nullopt;
  }

  // A session that gives no position counts as at 0, but never as seeking:
  // otherwise its report would be posted again every 1.5 s. Nor does one whose
  // position stands still while it says it plays (a track that ended, Rate 0,
  // buffering): only a move of the position is a seek.
  std::int64_t pos = track.position_ms.value_or(0);
  bool seekable = track.position_ms.has_value();
  bool moved = track.position_ms != last_position_;
  last_position_ = track.position_ms;
  if (track.playing) {
    // A seek moves the start: at now 100000 with started 70000, position 30000 matches, but a jump
    // to 60000 leaves 30000 ms off, so started becomes 40000.
    if (!started_at_ || paused_at_ ||
        (seekable && moved && off_by_more_than_tolerance(now, pos, *started_at_)))
      started_at_ = sub_sat(now, pos);
    paused_at_.reset();
  } else {
    // The pause time is fixed on the first paused tick, and the start is checked against it rather
    // than now, so a frozen position keeps the start stable.
    if (!paused_at_) {
      paused_at_ = now;
      if (!started_at_) started_at_ = sub_sat(now, pos);
    }
    std::int64_t ref = *paused_at_;
    if (seekable && started_at_ && off_by_more_than_tolerance(ref, pos, *started_at_))
      started_at_ = sub_sat(ref, pos);
  }

  NowPlaying report;
  report.title = track.title;
  report.artist = track.artist;
  report.album = track.album;
  report.art_url = track.art_url;
  report.duration_ms = track.duration_ms;
  report.started_at = started_at_;
  report.paused_at = paused_at_;
  if (lyrics_) report.lyrics = lyric_lines_for_post(*lyrics_, LYRIC_LINE_LIMIT);

  bool interval_passed = !last_sent_at_ || steady_now - *last_sent_at_ > MEDIA_POST_INTERVAL;
  // An unchanged report is skipped until the interval passes, then posted again anyway.
  if (same_track(report, last_posted_) && !interval_passed) return;

  if (post_media_state(client_, copy, report) == 401)
    if (auto refreshed = service::refresh_access_token(*state_, copy))
      post_media_state(client_, *refreshed, report);
  // Stored even when the post failed, so a failed report waits for the interval, or for a change,
  // before it is posted again.
  last_posted_ = std::move(report);
  last_sent_at_ = steady_now;
}

void NowPlayingLoop::run(std::stop_token stop) {
  // The first pass runs at once; later passes follow next_tick's schedule.
  Steady::time_point scheduled = options_.clock.steady_now();
  while (!stop.stop_requested()) {
    pass();
    scheduled = next_tick(scheduled, options_.clock.steady_now());
    options_.clock.sleep_until(scheduled, stop);
  }
}

void now_playing_loop(state::StatePtr state, NowPlayingOptions options, std::stop_token stop) {
  NowPlayingLoop loop(std::move(state), std::move(options));
  loop.run(stop);
}

}  // namespace nowplaying
