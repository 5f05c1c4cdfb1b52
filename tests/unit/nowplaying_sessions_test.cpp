// App keys, the rules that turn a player's session into a shown one, and the
// remembered apps.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "config/config.h"
#include "nowplaying/media_filter.h"
#include "nowplaying/media_session.h"
#include "platform/fake/fake_media_sessions.h"

namespace {

using nowplaying::MediaSession;
using platform::MediaPlayerSession;
using platform::PlaybackState;

// The key is the id's last path part, lower-cased. First, everything from the first "_" is cut and
// a trailing .exe or .EXE is dropped, and a known prefix is removed after lower-casing. For
// example, "C:\\my_apps\\player.exe" is cut to "C:\\my", whose last part is "my". "Player.Exe"
// keeps ".exe" because the suffix is checked before lower-casing.
TEST(MediaAppKey, DerivesTheKeyFromTheAppId) {
  struct Case {
    const char* id;
    const char* key;
  } cases[] = {
      {"Player.exe", "player"},
      {"C:\\Tools\\Player\\player.EXE", "player"},
      {"Publisher.App_abc123!App", "publisher.app"},
      {"Microsoft.Example_abc123!App", "example"},
      {"MICROSOFT.Example_x!App", "example"},  // prefix tested after lower-casing
      {"C:\\my_apps\\player.exe", "my"},      // the "_" cut applies to the whole id
      {"Player.Exe", "player.exe"},           // only .exe and .EXE are dropped
      {".exe", ""},
      {"exe", "exe"},
      {"/usr/bin/vlc", "vlc"},
      {"firefox", "firefox"},
      {"\xC3\x89" "COUTE", "\xC3\xA9" "coute"},  // full Unicode lower-casing
      {"", ""},
  };
  // The id is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(nowplaying::media_app_key(c.id), c.key) << c.id;
}

TEST(ReadMediaSession, AppliesTheSessionRules) {
  // The baseline is a playing session with every text field and a length, from which each check
  // below differs in one change.
  MediaPlayerSession base;
  base.app_id = "spotify";
  base.title = "Song";
  base.artist = "Band";
  base.album = "Album";
  base.length_ms = 200000;
  base.position_ms = 1234;
  base.state = PlaybackState::playing;

  // with copies the baseline, applies one change and reads the result, so each expectation
  // reflects that change alone.
  auto with = [&](auto change) {
    MediaPlayerSession p = base;
    change(p);
    return nowplaying::read_media_session(p);
  };

  auto s = nowplaying::read_media_session(base);
  ASSERT_TRUE(s);
  // The art stays absent, length_ms becomes the duration, the position is passed through and
  // playing is true. The last three fields all come from the app id.
  EXPECT_EQ(*s, (MediaSession{"Song", "Band", "Album", std::nullopt, 200000, 1234, true,
                              "Spotify", "spotify", "Spotify"}));

  // Both an empty title and a stopped state make the read give no session at all.
  EXPECT_FALSE(with([](auto& p) { p.title.clear(); }));
  EXPECT_FALSE(with([](auto& p) { p.state = PlaybackState::stopped; }));

  // A paused session is kept but marked as not playing.
  auto paused = with([](auto& p) { p.state = PlaybackState::paused; });
  ASSERT_TRUE(paused);
  EXPECT_FALSE(paused->playing);
  // A state the player does not tell keeps the session, not playing.
  auto unknown = with([](auto& p) { p.state = PlaybackState::unknown; });
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->playing);

  // A zero length reads as no duration. An empty artist reads as absent, just like a missing
  // album.
  auto no_length = with([](auto& p) {
    p.length_ms = 0;
    p.artist = "";
    p.album = std::nullopt;
  });
  ASSERT_TRUE(no_length);
  EXPECT_EQ(no_length->duration_ms, std::nullopt);
  EXPECT_EQ(no_length->position_ms, 1234);  // the position may stay
  EXPECT_EQ(no_length->artist, std::nullopt);
  EXPECT_EQ(no_length->album, std::nullopt);

  // An id the name table does not know gives its lower-cased key as the key, the name and the app
  // alike.
  auto unknown_app = with([](auto& p) { p.app_id = "SomePlayer"; });
  EXPECT_EQ(unknown_app->key, "someplayer");
  EXPECT_EQ(unknown_app->name, "someplayer");
  EXPECT_EQ(unknown_app->app, "someplayer");

  // Texts are cut to a sane length, on a character boundary.
  std::string huge;
  // The string is 200000 two-byte characters, 400000 bytes in all. The expectation keeps 2 *
  // MEDIA_TEXT_LIMIT bytes, that is MEDIA_TEXT_LIMIT whole characters, for each text.
  for (int i = 0; i < 200000; ++i) huge += "\xC3\xA9";
  auto long_texts = with([&](auto& p) {
    p.title = huge;
    p.artist = huge;
    p.album = huge;
  });
  ASSERT_TRUE(long_texts);
  // Pointers let one check cover all three texts. The artist and album are dereferenced because
  // the long texts keep them present.
  for (const std::string* text : {&long_texts->title, &*long_texts->artist, &*long_texts->album})
    EXPECT_EQ(*text, huge.substr(0, 2 * platform::MEDIA_TEXT_LIMIT));

  // A session without an app id is still read, because its title is set, but its key and name come
  // out empty.
  auto no_app = with([](auto& p) { p.app_id.clear(); });
  EXPECT_EQ(no_app->key, "");
  EXPECT_EQ(no_app->name, "");
}

// The fake hands back sessions in the order given to set. The stopped one is dropped, while the
// paused and playing ones keep their order.
TEST(ReadMediaSessions, KeepsThePlatformOrderAndDropsUnusableSessions) {
  platform::FakeMediaSessions fake;
  // The fields are the app id and title, four empty fields and the state.
  MediaPlayerSession a{"vlc", "A", {}, {}, {}, {}, PlaybackState::paused};
  MediaPlayerSession stopped{"mpv", "B", {}, {}, {}, {}, PlaybackState::stopped};
  MediaPlayerSession c{"spotify", "C", {}, {}, {}, {}, PlaybackState::playing};
  fake.set({a, stopped, c});
  auto sessions = nowplaying::read_media_sessions(fake);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].title, "A");
  EXPECT_EQ(sessions[1].title, "C");
}

TEST(MediaAppDisplayName, UsesTheTableThenTheFallbackThenTheKey) {
  EXPECT_EQ(nowplaying::media_app_display_name("vlc", "Whatever"), "VLC");
  // The table maps this key to the name even though the fallback is empty, and the table is
  // consulted before the fallback.
  EXPECT_EQ(nowplaying::media_app_display_name("chromium", ""), "Chrome");
  EXPECT_EQ(nowplaying::media_app_display_name("unknown", "Fallback"), "Fallback");
  EXPECT_EQ(nowplaying::media_app_display_name("unknown", ""), "unknown");
  // With no key and no fallback, the name is empty.
  EXPECT_EQ(nowplaying::media_app_display_name("", ""), "");
}

// The display name is looked up with the key as its own fallback, so an unknown key names itself.
// app is set equal to that name.
MediaSession session(std::string key, bool playing = false) {
  MediaSession s;
  s.title = "T " + key;
  s.key = key;
  s.name = nowplaying::media_app_display_name(key, key);
  s.app = s.name;
  s.playing = playing;
  return s;
}

class SeenAppsTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named by the process id and test name. XDG_CONFIG_HOME points
  // there, so the settings file is saved at file_ and tests cannot see each other's files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("np-seen-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    file_ = dir_ / "vantrel" / "desktop.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

TEST_F(SeenAppsTest, AppendsEachNewAppOnceAndSavesOnlyWhenOneWasAdded) {
  config::Config c = config::default_config();
  // The known app is seeded under an old name to show that an existing entry is not renamed.
  c.seen_apps = {{"vlc", "Old VLC name"}};
  auto state = std::make_shared<state::AppState>(c);

  std::vector<MediaSession> sessions = {session("spotify", true), session("vlc"),
                                        session("spotify")};
  // The sessions name one app twice, so the test can show it is added to seen_apps only once.
  nowplaying::update_seen_apps(*state, sessions);

  // The live list mirrors every session in order, duplicates included, each with its display name
  // and playing flag.
  EXPECT_EQ(state->live_apps.copy(),
            (std::vector<nowplaying::LiveApp>{
                {"spotify", "Spotify", true}, {"vlc", "VLC", false}, {"spotify", "Spotify", false}}));
  // The known entry keeps its first name; the new app is added once.
  EXPECT_EQ(state->config.copy().seen_apps,
            (std::vector<config::SeenApp>{{"vlc", "Old VLC name"}, {"spotify", "Spotify"}}));
  // The file exists because one app was new and the settings were saved.
  ASSERT_TRUE(std::filesystem::exists(file_));

  // Only known apps: the live list follows, the file is not written.
  std::filesystem::remove(file_);
  // The live list is replaced, not appended to, so one session leaves one entry.
  nowplaying::update_seen_apps(*state, {session("vlc")});
  EXPECT_EQ(state->live_apps.copy().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file_));

  // An empty session list empties the live list.
  nowplaying::update_seen_apps(*state, {});
  EXPECT_TRUE(state->live_apps.copy().empty());
}

TEST_F(SeenAppsTest, AFailedSaveKeepsTheNewAppInMemory) {
  // A file where the settings folder should be: the save fails.
  std::filesystem::remove_all(dir_ / "vantrel");
  { std::FILE* f = std::fopen((dir_ / "vantrel").c_str(), "w"); std::fclose(f); }
  auto state = std::make_shared<state::AppState>(config::default_config());
  nowplaying::update_seen_apps(*state, {session("mpv")});
  // The new app is still recorded in memory, named by its key because the name table does not know
  // it.
  EXPECT_EQ(state->config.copy().seen_apps, (std::vector<config::SeenApp>{{"mpv", "mpv"}}));
}

TEST(ChooseSession, GivesNoneWithoutSessionsAndCopiesTheTrackFields) {
  // With no sessions there is no track, whatever the filter.
  EXPECT_FALSE(nowplaying::choose_session({}, config::FilterMode::all, {}));
  MediaSession s = session("vlc", true);
  s.artist = "A";
  s.album = "B";
  s.duration_ms = 5;
  s.position_ms = 3;
  auto t = nowplaying::choose_session({s}, config::FilterMode::all, {});
  ASSERT_TRUE(t);
  // The track takes the title, artist, album, absent art, duration, position and playing flag from
  // the session, plus the display name. The key is not copied.
  EXPECT_EQ(*t, (nowplaying::Track{"T vlc", "A", "B", std::nullopt, 5, 3, true, "VLC"}));
}

}  // namespace
