// MPRIS players on a private session bus (run under dbus-run-session), read
// through the platform's cache and the now-playing rules.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "state/app_state.h"
#include "base/atomic_file.h"
#include "config/config.h"
#include "dbus/fake_player_process.h"
#include "eventually.h"
#include "nowplaying/media_filter.h"
#include "nowplaying/media_session.h"
#include "platform/linux/mpris.h"

namespace {

using namespace std::chrono_literals;
using nowplaying::MediaSession;
using platform::MediaPlayerSession;
using platform::PlaybackState;
using testing_mpris::FakePlayer;
using testing_wait::eventually;

std::unique_ptr<FakePlayer> start_player(std::vector<std::string> args) {
  auto p = std::make_unique<FakePlayer>(FAKE_MPRIS_PLAYER, std::move(args));
  EXPECT_TRUE(p->ok()) << "fake player did not start";
  return p;
}

// The position clock of the cache, moved by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms{0};
  std::chrono::steady_clock::time_point now() const {
    return base + std::chrono::milliseconds(offset_ms.load());
  }
  void advance(std::chrono::milliseconds d) { offset_ms += d.count(); }
};

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MprisOptions o;
    o.now = [c = clock_] { return c->now(); };
    o.retry_interval = 200ms;
    o.resync_interval = 0ms;
    sessions_ = std::make_unique<platform::MprisMediaSessions>(o);
  }

  std::vector<MediaSession> read() { return nowplaying::read_media_sessions(*sessions_); }

  // Polls the cache until `pred` holds for the platform's list (signals arrive
  // asynchronously); gives the last list either way.
  std::vector<MediaPlayerSession> until(
      const std::function<bool(const std::vector<MediaPlayerSession>&)>& pred) {
    std::vector<MediaPlayerSession> list;
    eventually([&] {
      list = sessions_->list_sessions();
      return pred(list);
    });
    return list;
  }

  std::vector<MediaPlayerSession> until_count(std::size_t n) {
    return until([n](const auto& l) { return l.size() == n; });
  }

  std::optional<std::int64_t> position_when(
      const std::function<bool(const MediaPlayerSession&)>& pred) {
    auto l = until([&](const auto& l) { return l.size() == 1 && pred(l[0]); });
    EXPECT_EQ(l.size(), 1u);
    if (l.size() != 1) return std::nullopt;
    return l[0].position_ms;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<platform::MprisMediaSessions> sessions_;
};

TEST(MprisAppId, TakesTheBusNamePartUpToTheNextDot) {
  EXPECT_EQ(platform::mpris_app_id("org.mpris.MediaPlayer2.firefox.instance_1_23"), "firefox");
  EXPECT_EQ(platform::mpris_app_id("org.mpris.MediaPlayer2.spotify"), "spotify");
  EXPECT_EQ(platform::mpris_app_id("org.example.Other"), "");
}

TEST_F(MprisTest, ReadsEachUsablePlayerIntoASessionInTheOrderTheyAppeared) {
  auto vlc = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Paused",
                           "--title", "Paused Song", "--artist", "First Band", "--album",
                           "First Album", "--length", "123456789", "--position", "5000999"});
  auto fox = start_player({"--name", "org.mpris.MediaPlayer2.firefox.instance_1_23", "--status",
                           "Playing", "--title", "Tab Song", "--artist", "", "--album", "",
                           "--length", "0", "--position", "7000"});
  // Skipped: stopped, no title, and playerctld (a mirror of another player).
  auto stopped = start_player({"--name", "org.mpris.MediaPlayer2.spotify", "--status", "Stopped"});
  auto untitled = start_player({"--name", "org.mpris.MediaPlayer2.mpv", "--title", ""});
  auto mirror = start_player({"--name", "org.mpris.MediaPlayer2.playerctld", "--title", "Mirror"});

  until_count(4);  // every answering player but playerctld
  auto sessions = read();
  ASSERT_EQ(sessions.size(), 2u);

  const MediaSession& a = sessions[0];
  EXPECT_EQ(a.title, "Paused Song");
  EXPECT_EQ(a.artist, "First Band");
  EXPECT_EQ(a.album, "First Album");
  EXPECT_EQ(a.art_url, std::nullopt);
  EXPECT_EQ(a.duration_ms, 123456);  // microseconds, truncated
  EXPECT_EQ(a.position_ms, 5000);
  EXPECT_FALSE(a.playing);
  EXPECT_EQ(a.key, "vlc");
  EXPECT_EQ(a.name, "VLC");
  EXPECT_EQ(a.app, "VLC");

  const MediaSession& b = sessions[1];
  EXPECT_EQ(b.title, "Tab Song");
  EXPECT_EQ(b.artist, std::nullopt);
  EXPECT_EQ(b.album, std::nullopt);
  EXPECT_EQ(b.duration_ms, std::nullopt);  // a length of 0 is no duration
  EXPECT_EQ(b.position_ms, 7);
  EXPECT_TRUE(b.playing);
  EXPECT_EQ(b.key, "firefox");
  EXPECT_EQ(b.name, "Firefox");
}

TEST_F(MprisTest, ChoosesTheSessionUnderEachFilterMode) {
  auto paused = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Paused",
                              "--title", "Paused Song"});
  auto playing = start_player({"--name", "org.mpris.MediaPlayer2.spotify", "--status", "Playing",
                               "--title", "Playing Song"});
  until_count(2);
  auto sessions = read();
  ASSERT_EQ(sessions.size(), 2u);

  using config::FilterMode;
  struct Case {
    FilterMode mode;
    std::vector<std::string> apps;
    std::optional<std::string> title;
  } cases[] = {
      {FilterMode::all, {}, "Playing Song"},  // the playing one wins over the first
      {FilterMode::all, {"vlc"}, "Playing Song"},
      {FilterMode::allow, {}, std::nullopt},
      {FilterMode::allow, {"vlc"}, "Paused Song"},
      {FilterMode::allow, {"VLC"}, std::nullopt},  // keys are compared exactly
      {FilterMode::allow, {"vlc", "spotify"}, "Playing Song"},
      {FilterMode::deny, {}, "Playing Song"},
      {FilterMode::deny, {"spotify"}, "Paused Song"},
      {FilterMode::deny, {"spotify", "vlc"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto track = nowplaying::choose_session(sessions, c.mode, c.apps);
    EXPECT_EQ(track ? std::optional(track->title) : std::nullopt, c.title)
        << config::filter_mode_name(c.mode) << " " << ::testing::PrintToString(c.apps);
  }

  ASSERT_TRUE(playing->send("status Paused"));
  until([](const auto& l) {
    return l.size() == 2 && l[1].state == PlaybackState::paused;
  });
  auto track = nowplaying::choose_session(read(), FilterMode::all, {});
  ASSERT_TRUE(track);
  EXPECT_EQ(track->title, "Paused Song");  // none playing: the first
}

TEST_F(MprisTest, RemembersNewAppsAndKeepsTheNewestForty) {
  auto dir = std::filesystem::temp_directory_path() / ("np-mpris-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

  config::Config c = config::default_config();
  for (int i = 0; i < 39; ++i) c.seen_apps.push_back({"old" + std::to_string(i), "Old"});
  auto state = std::make_shared<state::AppState>(c);

  auto vlc = start_player({"--name", "org.mpris.MediaPlayer2.vlc"});
  auto tab1 = start_player({"--name", "org.mpris.MediaPlayer2.firefox.instance_1"});
  auto tab2 = start_player({"--name", "org.mpris.MediaPlayer2.firefox.instance_2"});
  until_count(3);
  nowplaying::update_seen_apps(*state, read());

  auto live = state->live_apps.copy();
  ASSERT_EQ(live.size(), 3u);  // one per session, the two tabs included
  EXPECT_EQ(live[1].key, "firefox");
  EXPECT_EQ(live[2].key, "firefox");

  auto seen = state->config.copy().seen_apps;
  ASSERT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen.front().key, "old1");  // the oldest went
  EXPECT_EQ(seen[38], (config::SeenApp{"vlc", "VLC"}));
  EXPECT_EQ(seen[39], (config::SeenApp{"firefox", "Firefox"}));  // once for both tabs

  auto saved = base::read_file(dir / "vantrel" / "desktop.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->find("\"firefox\""), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(MprisTest, ReckonsThePositionFromTheLastReading) {
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing",
                         "--length", "300000000", "--position", "10000000"});
  until_count(1);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 10000);
  clock_->advance(2s);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 12000);

  // Seeked gives a new reading at that moment.
  ASSERT_TRUE(p->send("seek 60000000"));
  EXPECT_EQ(position_when([](const auto& s) { return s.position_ms == 60000; }), 60000);
  clock_->advance(1500ms);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 61500);

  // Pausing freezes the position.
  ASSERT_TRUE(p->send("position 61500000"));
  ASSERT_TRUE(p->send("status Paused"));
  EXPECT_EQ(position_when([](const auto& s) { return s.state == PlaybackState::paused; }), 61500);
  clock_->advance(5s);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 61500);

  // Resuming moves on from there once the player's own reading is in. The
  // seek after it arrives behind that reading, so seeing it means both are in.
  std::string gets_before = p->query("gets");
  ASSERT_TRUE(p->send("status Playing"));
  ASSERT_TRUE(eventually([&] { return p->query("gets") != gets_before; }));
  ASSERT_TRUE(p->send("seek 70000000"));
  EXPECT_EQ(position_when([](const auto& s) { return s.position_ms == 70000; }), 70000);
  clock_->advance(1s);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 71000);

  // A faster rate moves the position faster.
  ASSERT_TRUE(p->send("rate 2"));
  ASSERT_TRUE(p->send("seek 80000000"));
  EXPECT_EQ(position_when([](const auto& s) { return s.position_ms == 80000; }), 80000);
  clock_->advance(1s);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 82000);

  // Never past the end of the track.
  clock_->advance(1h);
  EXPECT_EQ(sessions_->list_sessions()[0].position_ms, 300000);
}

// A player that gives the same position again while it plays (here always 0)
// stands still: it is not reckoned on, and so never seems to jump back at each
// reading.
TEST(MprisStill, APositionReadTwiceTheSameWhilePlayingStandsStill) {
  auto clock = std::make_shared<ManualClock>();
  platform::MprisOptions o;
  o.now = [clock] { return clock->now(); };
  o.resync_interval = 50ms;
  platform::MprisMediaSessions sessions(o);
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing",
                         "--length", "300000000", "--position", "0"});
  auto position_after = [&](std::chrono::milliseconds step) {
    clock->advance(step);
    auto l = sessions.list_sessions();
    return l.size() == 1 ? l[0].position_ms : std::nullopt;
  };
  eventually([&] { return position_after(0ms).has_value(); });
  ASSERT_EQ(position_after(0ms), 0);
  // Read again at least once after the clock moved on: from then on it stays.
  eventually([&] { return position_after(1s) == 0; });
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(position_after(1s), 0) << i;
    std::this_thread::sleep_for(120ms);  // a few readings meanwhile
  }

  // A seek is taken at once (and this player stands still there too).
  ASSERT_TRUE(p->send("seek 5000000"));
  eventually([&] { return position_after(0ms) == 5000; });
  EXPECT_EQ(position_after(0ms), 5000);
}

TEST_F(MprisTest, ANewTrackFromPropertiesChangedStartsAtZero) {
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing",
                         "--title", "One", "--position", "90000000"});
  until_count(1);
  ASSERT_TRUE(p->send("position 0"));
  ASSERT_TRUE(p->send("meta Two|Other Band|Other Album|180000000"));
  auto l = until([](const auto& l) { return l.size() == 1 && l[0].title == "Two"; });
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].artist, "Other Band");
  EXPECT_EQ(l[0].album, "Other Album");
  EXPECT_EQ(l[0].length_ms, 180000);
  EXPECT_EQ(l[0].position_ms, 0);
}

TEST_F(MprisTest, LeavesOutAPlayerThatDoesNotAnswerAndTakesItBackWhenItDoes) {
  auto hung = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--hang", "--title", "Stuck"});
  auto fine = start_player({"--name", "org.mpris.MediaPlayer2.spotify", "--title", "Fine"});

  // The hung player's read times out; the other one is listed meanwhile.
  auto l = until([](const auto& l) { return !l.empty(); });
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].title, "Fine");

  ASSERT_TRUE(hung->send("hang off"));
  l = until_count(2);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].title, "Stuck");

  // A player that stops answering later is left out too.
  ASSERT_TRUE(fine->send("hang on"));
  ASSERT_TRUE(fine->send("status Paused"));  // asks for its position, which never comes
  l = until_count(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].title, "Stuck");
}

// A player that answers the position read with an error has answered: it must
// stay listed, not be dropped as if it had hung.
TEST(MprisNoPosition, KeepsAPlayerThatRefusesThePositionRead) {
  platform::MprisOptions o;
  o.resync_interval = 0ms;
  o.retry_interval = 1h;  // a player dropped by mistake would not come back in time
  platform::MprisMediaSessions sessions(o);
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing",
                         "--title", "Song", "--no-position"});
  eventually([&] { return !sessions.list_sessions().empty(); });
  ASSERT_EQ(sessions.list_sessions().size(), 1u);

  // A change of state asks for the position, which the player refuses. The
  // Seeked signal sent after that reply arrives behind it.
  std::string gets_before = p->query("gets");
  ASSERT_TRUE(p->send("status Paused"));
  ASSERT_TRUE(eventually([&] { return p->query("gets") != gets_before; }));
  ASSERT_TRUE(p->send("seek 5000000"));
  std::vector<MediaPlayerSession> l;
  eventually([&] {
    l = sessions.list_sessions();
    return l.size() == 1 && l[0].position_ms == 5000;
  });
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].state, PlaybackState::paused);
  EXPECT_EQ(l[0].position_ms, 5000);
}

TEST_F(MprisTest, FollowsPlayersThatComeAndGo) {
  auto first = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--title", "First"});
  ASSERT_EQ(until_count(1).size(), 1u);

  auto second = start_player({"--name", "org.mpris.MediaPlayer2.spotify", "--title", "Second"});
  auto l = until_count(2);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].title, "Second");

  first->stop();
  l = until_count(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].title, "Second");
}

// A flood of state changes costs one position read per coalescing period,
// not one per signal.
TEST_F(MprisTest, AFloodOfStateChangesIsReadOncePerPeriod) {
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing"});
  until_count(1);
  std::string before = p->query("gets");
  ASSERT_TRUE(p->send("flood 2001"));  // ends Paused
  until([](const auto& l) { return l.size() == 1 && l[0].state == PlaybackState::paused; });
  ASSERT_TRUE(before.starts_with("ok "));
  auto reads_since = [&] {
    std::string after = p->query("gets");
    return after.starts_with("ok ") ? std::stoi(after.substr(3)) - std::stoi(before.substr(3)) : -1;
  };
  // The last coalesced read comes a period after the flood.
  eventually([&] { return reads_since() >= 1; });
  int reads = reads_since();
  EXPECT_GE(reads, 1) << "the changes are still followed by a read";
  EXPECT_LE(reads, 100) << "2001 signals";
}

// Track texts are cut where they are read: a huge title is never copied on.
TEST_F(MprisTest, CutsHugeTextsFromAPlayer) {
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--status", "Playing"});
  until_count(1);
  std::string huge(2 * 1024 * 1024, 't');
  ASSERT_TRUE(p->send("meta " + huge + "|" + huge + "|" + huge + "|1000000"));
  auto l = until([](const auto& l) { return l.size() == 1 && l[0].title.starts_with("ttt"); });
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].title.size(), platform::MEDIA_TEXT_LIMIT);
  EXPECT_EQ(l[0].artist->size(), platform::MEDIA_TEXT_LIMIT);
  EXPECT_EQ(l[0].album->size(), platform::MEDIA_TEXT_LIMIT);
}

// A player that changes its track without a signal is still noticed.
TEST(MprisResync, NoticesATrackChangedWithoutASignal) {
  platform::MprisOptions o;
  o.resync_interval = 200ms;
  platform::MprisMediaSessions sessions(o);
  auto p = start_player({"--name", "org.mpris.MediaPlayer2.vlc", "--title", "Old"});
  eventually([&] { return !sessions.list_sessions().empty(); });
  ASSERT_TRUE(p->send("quiet-meta New|New Band|New Album|5000000"));
  std::vector<MediaPlayerSession> l;
  eventually([&] {
    l = sessions.list_sessions();
    return l.size() == 1 && l[0].title == "New";
  });
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].title, "New");
  EXPECT_EQ(l[0].artist, "New Band");
  EXPECT_EQ(l[0].length_ms, 5000);
}

TEST(MprisNoBus, ListsNothingWithoutASessionBus) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus", 1);
  {
    platform::MprisOptions o;
    o.first_read_wait = 200ms;
    platform::MprisMediaSessions sessions(o);
    EXPECT_TRUE(sessions.list_sessions().empty());
  }  // and shuts down cleanly
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
