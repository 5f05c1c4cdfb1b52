// The now-playing loop over a real MPRIS player on a private session bus (run
// under dbus-run-session) and the fake service, with one clock moved by hand
// for the player cache and the loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbus/fake_player_process.h"
#include "integration/service_fixture.h"
#include "nowplaying/now_playing.h"
#include "platform/linux/mpris.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using platform::MediaPlayerSession;

constexpr std::int64_t kWall = 1'700'000'000'000;

struct ManualTime {
  Steady::time_point base = Steady::now();
  std::atomic<std::int64_t> offset_ms{0};
  Steady::time_point steady() const { return base + std::chrono::milliseconds(offset_ms.load()); }
  std::int64_t wall() const { return kWall + offset_ms.load(); }
};

class PlayerLoopTest : public ::testing::Test {
 protected:
  PlayerLoopTest() {
    platform::MprisOptions o;
    o.now = [t = time_] { return t->steady(); };
    o.resync_interval = 0ms;
    sessions_ = std::make_shared<platform::MprisMediaSessions>(o);
    state_ = std::make_shared<state::AppState>(service_test::signed_in(service_));
    nowplaying::NowPlayingOptions options;
    options.sessions = sessions_;
    options.clock.steady_now = [t = time_] { return t->steady(); };
    options.clock.wall_now_ms = [t = time_] { return t->wall(); };
    options.clock.sleep_until = [](Steady::time_point, std::stop_token) {};
    options.lyrics = {service_.url(), std::make_shared<nowplaying::LyricsCache>(), 2s};
    loop_ = std::make_unique<nowplaying::NowPlayingLoop>(state_, std::move(options));
  }

  // Waits until the cache lists players for which `pred` holds.
  bool until(const std::function<bool(const std::vector<MediaPlayerSession>&)>& pred) {
    auto deadline = Steady::now() + 10s;
    while (Steady::now() < deadline) {
      if (pred(sessions_->list_sessions())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool listed(const std::function<bool(const MediaPlayerSession&)>& pred) {
    return until([&](const auto& l) { return l.size() == 1 && pred(l[0]); });
  }

  // One pass every 250 ms for `span`.
  void play_for(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += nowplaying::NOW_PLAYING_TICK) {
      loop_->pass();
      time_->offset_ms += nowplaying::NOW_PLAYING_TICK.count();
    }
  }

  std::vector<fake::RecordedRequest> posts() { return service_.requests_to("/state/media"); }

  service_test::SettingsDir settings_;
  fake::FakeService service_;
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>();
  std::shared_ptr<platform::MprisMediaSessions> sessions_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<nowplaying::NowPlayingLoop> loop_;
};

// A player that says Playing while its position stands still is reported
// once, not as a seek every pass; a real seek is still reported at once.
TEST_F(PlayerLoopTest, APositionThatStandsStillIsNoSeek) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int64_t stands_at_ms;
  } cases[] = {
      {"at the end of its track", {"--length", "200000000", "--position", "200000000"}, 200000},
      {"at rate 0", {"--length", "200000000", "--position", "30000000", "--rate", "0"}, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_.clear_requests();
    std::vector<std::string> args = {"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing",
                                     "--title", c.what};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing_mpris::FakePlayer player(FAKE_MPRIS_PLAYER, args);
    ASSERT_TRUE(player.ok());
    ASSERT_TRUE(listed([&](const auto& s) { return s.title == c.what; }));

    play_for(60s);
    ASSERT_FALSE(posts().empty());
    EXPECT_LE(posts().size(), 2u) << "posts in one minute";
    EXPECT_EQ(posts().front().json()["started_at"], time_->wall() - 60000 - c.stands_at_ms);
    auto last = sessions_->list_sessions();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].position_ms, c.stands_at_ms) << "the position stood still";

    std::size_t before = posts().size();
    ASSERT_TRUE(player.send("seek 60000000"));
    ASSERT_TRUE(listed([](const auto& s) { return s.position_ms == 60000; }));
    loop_->pass();
    ASSERT_EQ(posts().size(), before + 1) << "the seek is posted at once";
    EXPECT_EQ(posts().back().json()["started_at"], time_->wall() - 60000);
    EXPECT_TRUE(posts().back().json()["paused_at"].is_null());

    player.stop();
    ASSERT_TRUE(until([](const auto& l) { return l.empty(); }));
    loop_->pass();  // nothing shown: the next player is a new track
  }
}

}  // namespace
