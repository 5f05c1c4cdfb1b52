// The preference, status, media-filter and start-at-login commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/settings_commands.h"
#include "app_fixture.h"
#include "base/atomic_file.h"

namespace app_test {
namespace {

using base::Json;

class Settings : public AppFixture {
 protected:
  // Expects a successful answer and parses its text as JSON.
  Json answer_json(const std::string& cmd) {
    Reply r = invoke(cmd);
    EXPECT_TRUE(r.answer.ok) << r.answer.text;
    return Json::parse(r.answer.text);
  }
};

TEST_F(Settings, StatusBeforeAnythingHappened) {
  Reply r = invoke("status");
  ASSERT_TRUE(r.answer.ok);
  // The tray reads true under the fixture's handle, which sets no tray_shown; the version comes
  // from that handle.
  EXPECT_EQ(r.answer.text,
            R"({"configured":false,"api_url":"https://vantrel.app/api","track":null,)"
            R"("version":"1.2.3","update":{"state":"idle","version":null},"notifications":"off",)"
            R"("tray":true})");
}

TEST_F(Settings, StatusCarriesTrackUpdateAndReceiver) {
  {
    auto c = ctx_.state->config.lock();
    c->access_token = "at";
    c->api_url = "http://127.0.0.1:9/api/";
  }
  nowplaying::Track t;
  t.title = "Song";
  t.artist = "Band";
  t.duration_ms = 1000;
  t.playing = true;
  t.app = "spotify";
  ctx_.state->now_playing.set(t);
  ctx_.updates->update_status.set({"downloading", "2.0.0"});
  ctx_.state->notify_status.set("receiving");
  Reply r = invoke("status");
  // The api_url is reported exactly as stored, trailing slash included, and Track fields that were
  // never set come out as null.
  EXPECT_EQ(r.answer.text,
            R"({"configured":true,"api_url":"http://127.0.0.1:9/api/","track":{"title":"Song",)"
            R"("artist":"Band","album":null,"art_url":null,"duration_ms":1000,"position_ms":null,)"
            R"("playing":true,"app":"spotify"},"version":"1.2.3",)"
            R"("update":{"state":"downloading","version":"2.0.0"},"notifications":"receiving",)"
            R"("tray":true})");
}

TEST_F(Settings, StatusWithEmptyUpdateStateDropsItsVersion) {
  // An empty state is reported as "idle", and the version beside it is dropped.
  ctx_.updates->update_status.set({"", "9.9.9"});
  EXPECT_EQ(answer_json("status")["update"], Json::parse(R"({"state":"idle","version":null})"));
}

// The page learns whether a closed window can come back from the tray.
TEST_F(Settings, StatusSaysWhetherATrayHostShowsTheIcon) {
  bool shown = false;
  // The lambda captures shown by reference, so each status call reads its current value.
  ctx_.app.tray_shown = [&] { return shown; };
  EXPECT_EQ(answer_json("status")["tray"], false);
  shown = true;
  EXPECT_EQ(answer_json("status")["tray"], true);
}

// A refresh token alone is not a sign-in.
TEST_F(Settings, ConfiguredOnlyWithAnAccessToken) {
  ctx_.state->config.lock()->refresh_token = "rt";
  EXPECT_EQ(answer_json("status")["configured"], false);
  ctx_.state->config.lock()->access_token = "at";
  EXPECT_EQ(answer_json("status")["configured"], true);
}

TEST_F(Settings, GetConfigAnswersTheWholeRecordWithTokens) {
  {
    auto c = ctx_.state->config.lock();
    c->access_token = "at";
    c->refresh_token = "rt";
    c->seen_apps = {{"vlc", "VLC"}};
  }
  Reply r = invoke("get_config");
  // The answer is the serialised current record, tokens included, with no fields left out.
  EXPECT_EQ(r.answer.text, config::serialize_config(ctx_.state->config.copy()));
  Json j = Json::parse(r.answer.text);
  EXPECT_EQ(j["access_token"], "at");
  EXPECT_EQ(j["refresh_token"], "rt");
}

TEST_F(Settings, SetConfigTakesOnlyItsFourFields) {
  config::Config before = ctx_.state->config.copy();
  before.access_token = "keep-at";
  before.refresh_token = "keep-rt";
  before.media_apps = {"vlc"};
  before.save_dir = "/keep";
  // Every other field is given a non-default value, so the test can show that set_config leaves
  // them alone.
  ctx_.state->config.set(before);

  Reply r = invoke_text("set_config", R"({"config":{
      "api_url":"https://example.test/api/","access_token":"other","refresh_token":"other",
      "scrobble_listenbrainz":true,"media_mode":"deny","media_apps":["x"],
      "seen_apps":[["a","A"]],"notifications":true,"notify_cursor":"c","save_dir":"/else",
      "open_links":true,"automations":false,"automations_off":["k"],"run_commands":"on",
      "approved_commands":["rm"],"share_clipboard":true}})");
  ASSERT_TRUE(r.answer.ok) << r.answer.text;
  EXPECT_EQ(r.answer.text, "null");

  config::Config expected = before;
  expected.api_url = "https://example.test/api/";  // kept as given, trailing "/" too
  expected.scrobble_listenbrainz = true;
  expected.open_links = true;
  // Only api_url, scrobble_listenbrainz, open_links and notifications were taken; notifications
  // was sent as true, which it already was, and the file matches memory.
  EXPECT_EQ(ctx_.state->config.copy(), expected);
  EXPECT_EQ(saved_config(), expected);
  // notifications stayed true: no wake-up.
  EXPECT_EQ(ctx_.state->notify_wake.wait_for(std::chrono::seconds(0)), base::WakeResult::TimedOut);
}

TEST_F(Settings, SetConfigWakesTheNotificationLoopOnlyWhenNotificationsChange) {
  Reply r = invoke_text("set_config", R"({"config":{"notifications":false}})");
  ASSERT_TRUE(r.answer.ok) << r.answer.text;
  EXPECT_FALSE(ctx_.state->config.copy().notifications);
  EXPECT_EQ(ctx_.state->notify_wake.wait_for(std::chrono::seconds(0)), base::WakeResult::Woken);

  // notifications is already false, so this second call gives no wake-up.
  r = invoke_text("set_config", R"({"config":{"notifications":false}})");
  EXPECT_EQ(ctx_.state->notify_wake.wait_for(std::chrono::seconds(0)), base::WakeResult::TimedOut);

  // Keys left out take their defaults: notifications true again.
  ctx_.state->config.lock()->api_url = "https://custom/api";
  // An empty object resets all four taken fields, so api_url returns to the default and
  // notifications changes back to true, which wakes the loop.
  r = invoke_text("set_config", R"({"config":{}})");
  config::Config now = ctx_.state->config.copy();
  EXPECT_TRUE(now.notifications);
  EXPECT_EQ(now.api_url, config::default_api_url());
  EXPECT_EQ(ctx_.state->notify_wake.wait_for(std::chrono::seconds(0)), base::WakeResult::Woken);
}

TEST_F(Settings, SetConfigAcceptsTheArrayForm) {
  // The elements are read by position: the first becomes api_url and the last becomes
  // scrobble_listenbrainz, while "tok" in the token position is not taken and access_token stays
  // empty.
  Reply r = invoke_text("set_config", R"({"config":["https://a.test/api","tok","rt",true]})");
  ASSERT_TRUE(r.answer.ok) << r.answer.text;
  config::Config now = ctx_.state->config.copy();
  EXPECT_EQ(now.api_url, "https://a.test/api");
  EXPECT_TRUE(now.scrobble_listenbrainz);
  EXPECT_EQ(now.access_token, "");
}

// A failed save answers the system's text; the change stays in memory.
TEST_F(Settings, FailedSaveAnswersItsTextAndKeepsTheChange) {
  break_settings_folder();
  // The save fails with ENOTDIR, yet the new api_url is kept in memory.
  Reply r = invoke_text("set_config", R"({"config":{"api_url":"https://b.test","notifications":false}})");
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(r.answer.text, base::os_error_text(ENOTDIR));
  EXPECT_EQ(ctx_.state->config.copy().api_url, "https://b.test");
  // The wake-up is given before the save, so it stands even though the save failed.
  EXPECT_EQ(ctx_.state->notify_wake.wait_for(std::chrono::seconds(0)), base::WakeResult::Woken);

  // set_media_filter also saves, so it fails the same way, but memory already holds the normalised
  // list and the new mode.
  r = invoke_text("set_media_filter", R"({"mode":"deny","apps":["VLC"]})");
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(r.answer.text, base::os_error_text(ENOTDIR));
  EXPECT_EQ(ctx_.state->config.copy().media_apps, std::vector<std::string>{"vlc"});
  EXPECT_EQ(ctx_.state->config.copy().media_mode, config::FilterMode::deny);
}

TEST_F(Settings, SetMediaFilterNormalisesTheList) {
  // Trimmed and lower-cased; the empty entry is dropped and only repeats next to each other
  // collapse, so the second "spotify" merges with the first while the last one, after "vlc",
  // stays.
  Reply r = invoke_text("set_media_filter",
                        R"({"mode":"allow","apps":[" Spotify ","spotify","","VLC","spotify"]})");
  ASSERT_TRUE(r.answer.ok) << r.answer.text;
  std::vector<std::string> expected{"spotify", "vlc", "spotify"};
  EXPECT_EQ(ctx_.state->config.copy().media_apps, expected);
  EXPECT_EQ(ctx_.state->config.copy().media_mode, config::FilterMode::allow);
  EXPECT_EQ(saved_config().media_apps, expected);

  // The old list is replaced, not merged.
  r = invoke_text("set_media_filter", R"({"mode":{"all":null},"apps":[]})");
  EXPECT_TRUE(ctx_.state->config.copy().media_apps.empty());
  EXPECT_EQ(ctx_.state->config.copy().media_mode, config::FilterMode::all);
}

TEST_F(Settings, NormaliseTrimsUnicodeSpaceAndLowerCasesFully) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // For example, {"vlc","  ","VLC"} loses the blank entry, which leaves "vlc" next to "vlc", so
  // the two become one.
  const Case cases[] = {
      // No-break space and ideographic space are white space; Ä lower-cases.
      {{"\u00a0\u00c4PFEL\u3000"}, {"\u00e4pfel"}},
      // Repeats separated by a dropped empty entry are neighbours.
      {{"vlc", "  ", "VLC", "mpv", "vlc"}, {"vlc", "mpv", "vlc"}},
      // A zero-width space is not white space and stays.
      {{"\u200bvlc"}, {"\u200bvlc"}},
      {{"\t\n"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::normalize_media_apps(c.in), c.out);
}

TEST_F(Settings, MediaFilterListsLiveThenSeenThenListedKeysOnce) {
  {
    auto c = ctx_.state->config.lock();
    c->media_mode = config::FilterMode::deny;
    // The stored apps are answered as they are, not normalised, so "Spotify" stays next to
    // "spotify".
    c->media_apps = {"vlc", "mpv", "myplayer", "spotify", "Spotify"};
    c->seen_apps = {{"spotify", "Spotify (seen)"}, {"vlc", "VLC media player"}, {"vlc", "again"}};
  }
  // Live apps come first with live true and their own playing flag; then come seen apps not yet
  // listed, where the first name for a key wins ("again" is dropped); then listed keys not yet
  // known, named by the key itself. Keys are compared case-sensitively, so "Spotify" gets its own
  // entry.
  ctx_.state->live_apps.set({{"spotify", "Spotify Live", true}, {"firefox", "Firefox", false}});
  Reply r = invoke("media_filter");
  EXPECT_EQ(r.answer.text,
            R"({"mode":"deny","apps":["vlc","mpv","myplayer","spotify","Spotify"],"known":[)"
            R"({"key":"spotify","name":"Spotify Live","live":true,"playing":true},)"
            R"({"key":"firefox","name":"Firefox","live":true,"playing":false},)"
            R"({"key":"vlc","name":"VLC media player","live":false,"playing":false},)"
            R"({"key":"mpv","name":"mpv","live":false,"playing":false},)"
            R"({"key":"myplayer","name":"myplayer","live":false,"playing":false},)"
            R"({"key":"Spotify","name":"Spotify","live":false,"playing":false}]})");
}

TEST_F(Settings, MediaFilterWithNothingKnown) {
  EXPECT_EQ(invoke("media_filter").answer.text, R"({"mode":"all","apps":[],"known":[]})");
  ctx_.state->config.lock()->seen_apps = {{"vlc", "VLC"}};
  // A seen app alone is listed with live and playing both false.
  EXPECT_EQ(invoke("media_filter").answer.text,
            R"({"mode":"all","apps":[],"known":[{"key":"vlc","name":"VLC","live":false,"playing":false}]})");
}

TEST_F(Settings, AutostartGoesThroughThePlatform) {
  // get_autostart answers the platform's state as a JSON boolean.
  EXPECT_EQ(invoke("get_autostart").answer.text, "false");
  Reply r = invoke_text("set_autostart", R"({"enabled":true})");
  EXPECT_TRUE(r.answer.ok);
  EXPECT_EQ(r.answer.text, "null");
  EXPECT_TRUE(autostart_->enabled());
  EXPECT_EQ(invoke("get_autostart").answer.text, "true");
  r = invoke_text("set_autostart", R"({"enabled":false})");
  EXPECT_FALSE(autostart_->enabled());

  // After fail_with, both setting and reading fail with the platform's text.
  autostart_->fail_with("Couldn't write the start-at-login entry.");
  r = invoke_text("set_autostart", R"({"enabled":true})");
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(r.answer.text, "Couldn't write the start-at-login entry.");
  r = invoke("get_autostart");
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(r.answer.text, "Couldn't write the start-at-login entry.");
}

TEST_F(Settings, AutostartWithoutThePlatformFacilityIsAnError) {
  // Without a platform, both autostart commands answer an error instead of crashing.
  ctx_.app.platform = nullptr;
  EXPECT_FALSE(invoke("get_autostart").answer.ok);
  EXPECT_FALSE(invoke_text("set_autostart", R"({"enabled":true})").answer.ok);
}

}  // namespace
}  // namespace app_test
