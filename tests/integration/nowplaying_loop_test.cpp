// The now-playing loop against the fake service, pass by pass, with a clock
// moved by hand.

#include <gtest/gtest.h>

#include <stop_token>

#include "integration/service_fixture.h"
#include "nowplaying/now_playing.h"
#include "platform/fake/fake_media_sessions.h"

namespace {

using namespace std::chrono_literals;
using service_test::SettingsDir;
using service_test::signed_in;
using platform::MediaPlayerSession;
using platform::PlaybackState;
using Steady = std::chrono::steady_clock;

// Runs the now-playing loop one pass at a time against a fake service and a fake media-session
// source, with time that moves only when a test moves it. Each test sets what the player shows and
// calls pass(). It then checks the requests the fake recorded for each path (reports, pings, token
// refreshes, lyrics lookups) and the shared app state. The fixture puts its own clock lambdas into
// the options before it builds the loop, so every time the loop reads comes from the fixture's
// fields. kWall is the starting wall time in milliseconds, and expected timestamps are written as
// offsets from it.
constexpr std::int64_t kWall = 1'700'000'000'000;

class NowPlayingLoopTest : public ::testing::Test {
 protected:
  // The options are filled in first because the loop is built from options_ at the end; a loop
  // built earlier would not get the fake sessions, clock or lyrics settings.
  NowPlayingLoopTest() {
    state_ = std::make_shared<state::AppState>(signed_in(service_));
    options_.sessions = sessions_;
    // Both clock lambdas capture this and read the fields on each call, so a later advance() or
    // direct edit of wall_ is seen at once.
    options_.clock.steady_now = [this] { return steady_; };
    options_.clock.wall_now_ms = [this] { return wall_; };
    // Sleeping never moves time backward: a deadline already passed returns at once, and a later
    // one jumps both clocks to it. The stop token is ignored here.
    options_.clock.sleep_until = [this](Steady::time_point until, std::stop_token) {
      if (until > steady_) advance(std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_));
    };
    options_.lyrics = {service_.url(), std::make_shared<nowplaying::LyricsCache>(), 2s};
    loop_ = std::make_unique<nowplaying::NowPlayingLoop>(state_, options_);
  }

  // Both clocks move together; a test that wants them to differ edits wall_ by hand, as the ping
  // test does.
  void advance(std::chrono::milliseconds d) {
    steady_ += d;
    wall_ += d.count();
  }

  // Each call replaces the whole session list with one spotify session whose album and 212999 ms
  // length are fixed. A missing position is passed on as empty.
  void show(std::string title, std::optional<std::string> artist,
            std::optional<std::int64_t> position_ms, bool playing = true) {
    MediaPlayerSession s;
    s.app_id = "spotify";
    s.title = std::move(title);
    s.artist = std::move(artist);
    s.album = "Album";
    s.length_ms = 212999;
    s.position_ms = position_ms;
    s.state = playing ? PlaybackState::playing : PlaybackState::paused;
    sessions_->set({s});
  }
  void show_nothing() { sessions_->set({}); }

  void pass() { loop_->pass(); }

  // Each helper filters the fake's recorded requests by path and keeps the order they were made
  // in.
  std::vector<fake::RecordedRequest> posts() { return service_.requests_to("/state/media"); }
  std::vector<fake::RecordedRequest> pings() { return service_.requests_to("/device/ping"); }
  std::vector<fake::RecordedRequest> refreshes() { return service_.requests_to("/device/refresh"); }
  std::vector<fake::RecordedRequest> lookups() { return service_.requests_to("/api/get"); }
  // Needs at least one recorded report, since it reads back().
  nlohmann::json last_post() { return posts().back().json(); }

  SettingsDir settings_;
  fake::FakeService service_;
  std::shared_ptr<platform::FakeMediaSessions> sessions_ =
      std::make_shared<platform::FakeMediaSessions>();
  std::shared_ptr<state::AppState> state_;
  Steady::time_point steady_{std::chrono::hours(100)};
  std::int64_t wall_ = kWall;
  nowplaying::NowPlayingOptions options_;
  std::unique_ptr<nowplaying::NowPlayingLoop> loop_;
};

TEST_F(NowPlayingLoopTest, PostsTheReportFieldByFieldWithItsLyrics) {
  std::string lrc;
  for (int i = 0; i < 800; ++i) lrc += "[00:" + std::to_string(i) + "]line " + std::to_string(i) + "\n";
  lrc += "[-1:00]" + std::string(400, 'x') + "\n";  // sorted first, sent at 0
  service_.set_default("GET", "/api/get", fake::Answer::json(200, {{"syncedLyrics", lrc}}));

  show("Song", "Band", 10000);
  pass();

  ASSERT_EQ(posts().size(), 1u);
  auto req = posts()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(req.header("Content-Type"), "application/json");

  auto body = nlohmann::ordered_json::parse(req.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "artist", "album", "art_url", "duration_ms",
                                            "started_at", "paused_at", "current_lyric", "lyrics",
                                            "source"}));
  EXPECT_EQ(body["title"], "Song");
  EXPECT_EQ(body["artist"], "Band");
  EXPECT_EQ(body["album"], "Album");
  EXPECT_TRUE(body["art_url"].is_null());
  EXPECT_EQ(body["duration_ms"], 212999);
  // The start is wall time minus position: kWall - 10000.
  EXPECT_EQ(body["started_at"], kWall - 10000);
  EXPECT_TRUE(body["paused_at"].is_null());
  EXPECT_TRUE(body["current_lyric"].is_null());
  EXPECT_EQ(body["source"], "desktop");
  auto& lyrics = body["lyrics"];
  ASSERT_EQ(lyrics.size(), 600u);
  EXPECT_EQ(lyrics[0]["t"], 0);
  EXPECT_EQ(lyrics[0]["text"], std::string(300, 'x'));
  EXPECT_EQ(lyrics[1], (nlohmann::ordered_json{{"t", 0}, {"text", "line 0"}}));
  EXPECT_EQ(lyrics[599], (nlohmann::ordered_json{{"t", 598000}, {"text", "line 598"}}));

  ASSERT_EQ(lookups().size(), 1u);
  // The 212999 ms length is sent as whole seconds, 212, so it is truncated, not rounded.
  EXPECT_EQ(lookups()[0].query, "artist_name=Band&track_name=Song&album_name=Album&duration=212");

  // The status command's snapshot follows the chosen session.
  auto shown = state_->now_playing.copy();
  ASSERT_TRUE(shown);
  // The snapshot keeps the raw 10000 ms position and the playing flag, and shows the app id
  // spotify as Spotify.
  EXPECT_EQ(*shown, (nowplaying::Track{"Song", "Band", "Album", std::nullopt, 212999, 10000, true,
                                       "Spotify"}));
}

TEST_F(NowPlayingLoopTest, ANewTrackIsPostedAtOnceAndItsLyricsAskedOnce) {
  show("One", "Band", 0);
  pass();
  advance(250ms);
  // The same track, with its position moving in step with the clock, is not a change, so no second
  // report is sent.
  show("One", "Band", 250);
  pass();
  EXPECT_EQ(posts().size(), 1u);

  advance(250ms);
  show("Two", "Band", 0);
  pass();
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(last_post()["title"], "Two");
  // The new track started at position 0 when the wall clock read kWall + 500.
  EXPECT_EQ(last_post()["started_at"], kWall + 500);

  // Pausing changes only `playing`: the same track, no new lookup, timing kept.
  advance(1000ms);
  show("Two", "Band", 1000, false);
  pass();
  ASSERT_EQ(posts().size(), 3u);
  EXPECT_EQ(last_post()["started_at"], kWall + 500);
  EXPECT_EQ(last_post()["paused_at"], kWall + 1500);
  // Two lookups, one for each distinct track; the pause did not cause a third.
  EXPECT_EQ(lookups().size(), 2u);

  // A track without an artist gets no lookup and null lyrics.
  show("Three", std::nullopt, 0);
  pass();
  EXPECT_EQ(lookups().size(), 2u);
  EXPECT_TRUE(last_post()["lyrics"].is_null());
  EXPECT_TRUE(last_post()["artist"].is_null());
}

TEST_F(NowPlayingLoopTest, ASeekBeyondTheToleranceIsPostedAndOneWithinItIsNot) {
  show("Song", "Band", 10000);
  pass();
  ASSERT_EQ(posts().size(), 1u);

  struct Step {
    std::int64_t jump_ms;  // beyond where steady playback would be
    bool posted;
    std::int64_t started_at;
  } steps[] = {
      {1500, false, kWall - 10000},
      {-1500, false, kWall - 10000},
      {1501, true, kWall - 10000 - 1501},
  };
  std::int64_t elapsed = 0;
  for (const auto& s : steps) {
    std::size_t before = posts().size();
    advance(1000ms);
    elapsed += 1000;
    // Steady playback would be at 10000 + elapsed; the jump is added on top of that.
    show("Song", "Band", 10000 + elapsed + s.jump_ms);
    pass();
    EXPECT_EQ(posts().size(), before + (s.posted ? 1 : 0)) << s.jump_ms;
    if (s.posted) {
      EXPECT_EQ(last_post()["started_at"], s.started_at);
    }
  }
}

// A player that gives no position must not look like one seeking every pass,
// which would post its report every 1.5 s.
TEST_F(NowPlayingLoopTest, APlayerWithoutAPositionIsPostedOnceNotAtEveryPass) {
  show("Song", "Band", std::nullopt);
  pass();
  ASSERT_EQ(posts().size(), 1u);
  // With no position the track is anchored as starting at the pass's wall time.
  EXPECT_EQ(last_post()["started_at"], kWall);
  for (int i = 0; i < 20; ++i) {
    advance(1000ms);
    // The session list is left as it was, so each pass sees the same positionless session.
    pass();
  }
  EXPECT_EQ(posts().size(), 1u);

  // Pausing still posts once, anchored where it was.
  show("Song", "Band", std::nullopt, /*playing=*/false);
  pass();
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(last_post()["started_at"], kWall);
  advance(5000ms);
  pass();
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(NowPlayingLoopTest, PauseAnchorsTheTimingAndResumeRecomputesIt) {
  show("Song", "Band", 10000);
  pass();
  advance(1000ms);
  show("Song", "Band", 11000, false);
  pass();
  ASSERT_EQ(posts().size(), 2u);
  // paused_at is the wall time of the pass that saw the pause, while started_at keeps the anchor
  // from the first pass.
  EXPECT_EQ(last_post()["paused_at"], kWall + 1000);
  EXPECT_EQ(last_post()["started_at"], kWall - 10000);

  advance(250ms);  // still paused at the same place: nothing changes
  pass();
  EXPECT_EQ(posts().size(), 2u);

  // Resuming recomputes started_at from the resume time even though the old
  // value is within the tolerance.
  advance(750ms);
  show("Song", "Band", 11000, true);
  pass();
  ASSERT_EQ(posts().size(), 3u);
  EXPECT_TRUE(last_post()["paused_at"].is_null());
  // kWall + 2000 - 11000 is kWall - 9000, only 1000 ms from the old kWall - 10000 and so within
  // the 1500 ms tolerance, yet it is still replaced.
  EXPECT_EQ(last_post()["started_at"], kWall + 2000 - 11000);
}

TEST_F(NowPlayingLoopTest, RepeatsAnUnchangedReportOnlyAfterMoreThanAMinute) {
  std::int64_t pos = 0;
  auto step = [&](std::chrono::milliseconds d) {
    advance(d);
    pos += d.count();
    show("Song", "Band", pos);
    pass();
  };
  step(0ms);
  ASSERT_EQ(posts().size(), 1u);
  step(60000ms);
  EXPECT_EQ(posts().size(), 1u);  // exactly a minute is not more than a minute
  step(1ms);
  EXPECT_EQ(posts().size(), 2u);

  // A failed report counts as sent: not retried on the next pass.
  service_.set_default("POST", "/state/media", fake::Answer::empty(500));
  // The first post after 60001 ms gets a 500, and the next pass 250 ms later sends nothing more.
  step(60001ms);
  EXPECT_EQ(posts().size(), 3u);
  step(250ms);
  EXPECT_EQ(posts().size(), 3u);
}

TEST_F(NowPlayingLoopTest, PingsOnceAMinuteWhileNothingIsShown) {
  show_nothing();
  // With no ping sent yet, the first empty pass pings at once.
  pass();
  ASSERT_EQ(pings().size(), 1u);
  EXPECT_EQ(pings()[0].method, "POST");
  EXPECT_EQ(pings()[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(pings()[0].body, "");

  advance(30000ms);
  pass();
  EXPECT_EQ(pings().size(), 1u);

  // The interval runs on the monotonic clock: setting the wall clock back
  // does not hold the ping back.
  wall_ -= 10 * 60000;
  // The steady clock is now 60001 ms past the first ping, though the wall clock reads earlier than
  // it did then.
  advance(30001ms);
  pass();
  EXPECT_EQ(pings().size(), 2u);
  EXPECT_TRUE(posts().empty());

  // A report counts as the minute's sign of life; the ping after it waits.
  show("Song", "Band", 0);
  // The report goes out at the same steady time as the ping just before it.
  pass();
  EXPECT_EQ(posts().size(), 1u);
  show_nothing();
  advance(250ms);
  pass();
  EXPECT_EQ(pings().size(), 2u);
  // The snapshot is cleared once no session is shown.
  EXPECT_FALSE(state_->now_playing.copy());
}

TEST_F(NowPlayingLoopTest, SendsNothingWhileSignedOutButStillShowsTheTrack) {
  state_->config.lock()->access_token.clear();
  show("Song", "Band", 0);
  pass();
  show_nothing();
  advance(61000ms);
  pass();
  // Not even the lyrics lookup or the ping after 61 s reached the service.
  EXPECT_TRUE(service_.requests().empty());

  show("Song", "Band", 0);
  pass();
  auto shown = state_->now_playing.copy();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Song");
}

TEST_F(NowPlayingLoopTest, A401IsFollowedByOneRefreshAndOneRepeat) {
  service_.enqueue("POST", "/state/media", fake::Answer::empty(401));
  show("Song", "Band", 0);
  pass();
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(posts()[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(posts()[1].header("Authorization"), std::string("Bearer ") + fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_EQ(posts()[1].body, posts()[0].body);
  EXPECT_EQ(refreshes().size(), 1u);
  EXPECT_EQ(state_->config.copy().access_token, fake::REFRESHED_ACCESS_TOKEN);

  // A second 401 to the repeat is not retried again.
  service_.set_default("POST", "/state/media", fake::Answer::empty(401));
  show("Other", "Band", 0);
  pass();
  EXPECT_EQ(posts().size(), 4u);
  EXPECT_EQ(refreshes().size(), 2u);

  // The same rule for the ping.
  state_->config.lock()->access_token = "access-2";
  service_.enqueue("POST", "/device/ping", fake::Answer::empty(401));
  show_nothing();
  // More than a minute has passed since the last report, so the empty pass pings.
  advance(60001ms);
  pass();
  ASSERT_EQ(pings().size(), 2u);
  EXPECT_EQ(pings()[0].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(pings()[1].header("Authorization"), std::string("Bearer ") + fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_EQ(refreshes().size(), 3u);
}

TEST_F(NowPlayingLoopTest, ARefreshWithoutAStringTokenStoresNothingAndIsNotRepeated) {
  service_.set_default("POST", "/state/media", fake::Answer::empty(401));
  service_.set_default("POST", "/device/refresh", fake::Answer::json(200, {{"access_token", 42}}));
  show("Song", "Band", 0);
  pass();
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(refreshes().size(), 1u);
  EXPECT_EQ(state_->config.copy().access_token, "access-1");
  // The settings were saved for the newly seen app, with the old token.
  EXPECT_EQ(nlohmann::json::parse(settings_.saved())["access_token"], "access-1");
}

// Guards the sign-out race seen from the loop: the late token is dropped and
// the report is not repeated with it.
TEST_F(NowPlayingLoopTest, ARefreshRacedBySignOutStoresNothing) {
  service_.set_default("POST", "/state/media", fake::Answer::empty(401));
  // The handler signs out while the refresh is still in progress, before the new token comes back.
  service_.set_handler("POST", "/device/refresh", [this](const fake::RecordedRequest&) {
    auto live = state_->config.lock();
    live->access_token.clear();
    live->refresh_token.clear();
    return fake::Answer::json(200, {{"access_token", "late"}});
  });
  show("Song", "Band", 0);
  pass();
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(state_->config.copy().access_token, "");

  // Past the minute an unchanged report would be repeated, but no token is left to send it with.
  advance(61000ms);
  pass();  // signed out now
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(NowPlayingLoopTest, RunSkipsTicksMissedDuringASlowPass) {
  // A media source whose third read takes 600 ms of the clock.
  struct SlowSource : platform::MediaSessions {
    std::function<void()> slow;
    int reads = 0;
    std::vector<MediaPlayerSession> list_sessions() override {
      // The third read uses up 600 ms of clock before it returns.
      if (++reads == 3) slow();
      return {};
    }
  };
  auto source = std::make_shared<SlowSource>();
  source->slow = [this] { advance(600ms); };
  options_.sessions = source;
  // With no token, no request is made, so only reads and sleeps are counted.
  state_->config.lock()->access_token.clear();

  std::stop_source stop;
  std::vector<std::chrono::milliseconds> sleeps;
  Steady::time_point start = steady_;
  // This replaces the fixture's sleep, and the options are passed straight to now_playing_loop
  // below, so this version is the one used.
  options_.clock.sleep_until = [&](Steady::time_point until, std::stop_token) {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - start));
    if (until > steady_) steady_ = until;
    // Stop is asked for during the fifth sleep, so the loop ends before a sixth read.
    if (sleeps.size() == 5) stop.request_stop();
  };
  nowplaying::now_playing_loop(state_, options_, stop.get_token());

  EXPECT_EQ(source->reads, 5);
  // The ticks fall every 250 ms from the start. The slow third read begins at 500 and ends at
  // 1100, so the ticks at 750 and 1000 are dropped and the next sleep aims at 1250, not 1350.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1250ms, 1500ms, 1750ms}));
}

}  // namespace
