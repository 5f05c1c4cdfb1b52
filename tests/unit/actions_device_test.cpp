// media, set_volume, lock_screen, speak, ring and get_values over fake desktop parts.

#include "actions_fixture.h"

#include <chrono>
#include <thread>

#include "platform/host.h"
#include "unit/refused_threads.h"

namespace {

using actions_test::ActionsTest;
using base::Json;
using platform::MediaCommand;

using Sent = std::vector<std::pair<std::string, MediaCommand>>;
using platform::FakeMediaControl;
using platform::PlaybackState;

// Tests the media, set_volume, lock_screen, speak, ring and get_values actions over the fixture's
// fake desktop parts. Each case sets what the fakes report, runs an action, and checks its outcome
// and what the fakes were asked to do. The ring tests replace the start and stop hooks in the
// fixture's parts and call init_desktop again so the actions use them. The get_values test fills
// the fake processes, windows, apps, volume, clipboard and idle time, and then reads them back
// through the action.
TEST_F(ActionsTest, MediaGoesToThePlayerThenTheKeys) {
  media->list = {FakeMediaControl::player("spotify")};
  // No command means play/pause, and a player the test knows, such as "spotify", is named as
  // "Spotify" in the message.
  auto o = run("media", Json::object());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "play/pause (Spotify)");
  // A player whose name is not known is called "the player".
  media->list = {FakeMediaControl::player("some.player.exe")};
  o = run("media", {{"command", "next"}});
  EXPECT_EQ(o.message, "next (the player)");
  EXPECT_EQ(media->sent_to_player,
            (Sent{{"spotify", MediaCommand::play_pause}, {"some.player.exe", MediaCommand::next}}));

  // Without any player the keys are pressed.
  media->list.clear();
  o = run("media", {{"command", "pause"}});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "pause (the media keys)");
  EXPECT_EQ(media->keys_pressed, std::vector<MediaCommand>{MediaCommand::pause});

  // Neither a player nor a key took it: that is no success.
  media->has_keys = false;
  o = run("media", {{"command", "stop"}});
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.message.starts_with("No media player or media key took it")) << o.message;
}

// The player that now playing shows takes the command, never one the user's
// filter leaves out; when now playing shows none, the first one the filter passes.
TEST_F(ActionsTest, MediaGoesToThePlayerNowPlayingChose) {
  using config::FilterMode;
  struct Case {
    const char* name;
    std::vector<platform::MediaPlayer> players;
    FilterMode mode;
    std::vector<std::string> apps;
    std::optional<std::string> to;  // none: refused
  } cases[] = {
      {"the playing one", {FakeMediaControl::player("vlc", PlaybackState::paused), FakeMediaControl::player("spotify")},
       FilterMode::all, {}, "spotify"},
      {"denied though playing",
       {FakeMediaControl::player("spotify"), FakeMediaControl::player("vlc", PlaybackState::paused)},
       FilterMode::deny, {"spotify"}, "vlc"},
      {"only the allowed",
       {FakeMediaControl::player("spotify"), FakeMediaControl::player("firefox", PlaybackState::paused),
        FakeMediaControl::player("vlc", PlaybackState::paused)},
       FilterMode::allow, {"vlc"}, "vlc"},
      {"a stopped player now playing does not show",
       {FakeMediaControl::player("spotify"), FakeMediaControl::player("vlc", PlaybackState::stopped)},
       FilterMode::deny, {"spotify"}, "vlc"},
      {"every player left out",
       {FakeMediaControl::player("spotify"), FakeMediaControl::player("vlc")}, FilterMode::allow, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    media->list = c.players;
    // The fakes are cleared for each case, so each check sees only that case's sends.
    media->sent_to_player.clear();
    media->keys_pressed.clear();
    {
      // The block lets go of the config lock before the action runs.
      auto cfg = state->config.lock();
      cfg->media_mode = c.mode;
      cfg->media_apps = c.apps;
    }
    auto o = run("media", {{"command", "pause"}});
    EXPECT_EQ(o.ok, c.to.has_value()) << o.message;
    EXPECT_EQ(media->sent_to_player, (c.to ? Sent{{*c.to, MediaCommand::pause}} : Sent{}));
    // A key would reach whichever player the desktop likes.
    EXPECT_TRUE(media->keys_pressed.empty());
  }
}

// A command the player says it can't do is a failure, and is not sent.
TEST_F(ActionsTest, MediaFailsWhenThePlayerCantDoIt) {
  media->list = {FakeMediaControl::player("spotify")};
  // The player can be controlled but can do none of these, so each command below fails with its
  // own text.
  platform::PlayerAbilities none{.control = true, .play = false, .pause = false, .next = false, .previous = false};
  media->can["spotify"] = none;
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"play", "Spotify can't play now"},
      {"pause", "Spotify can't pause now"},
      {"play_pause", "Spotify can't play or pause now"},
      {"next", "Spotify can't skip to the next track"},
      {"previous", "Spotify can't go back to the previous track"},
  };
  for (const auto& c : cases) {
    auto o = run("media", {{"command", c.command}});
    EXPECT_FALSE(o.ok) << c.command;
    EXPECT_EQ(o.message, c.message);
  }
  // Stop is not among the abilities, so it still goes to the player.
  EXPECT_TRUE(run("media", {{"command", "stop"}}).ok);

  media->list = {FakeMediaControl::player("some.player")};
  // A player that takes no control refuses every command, stop as well.
  media->can["some.player"] = {.control = false};
  for (const char* command : {"next", "stop", "play"}) {
    auto o = run("media", {{"command", command}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "The player doesn't take commands");
  }
  // Of all the commands above, only the one stop reached a player.
  EXPECT_EQ(media->sent_to_player, (Sent{{"spotify", MediaCommand::stop}}));

  // A player that refuses what it said it could do.
  media->can.clear();
  // The player's own error text is shown inside the brackets; the refusal is not passed on to the
  // keys.
  media->refusal = "org.mpris.MediaPlayer2.Player.Error: no";
  auto o = run("media", {{"command", "next"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "The player didn't take it (org.mpris.MediaPlayer2.Player.Error: no)");
  EXPECT_TRUE(media->keys_pressed.empty());
}

TEST_F(ActionsTest, MediaRefusesUnknownCommands) {
  // Command names are matched with their exact capitals, so "Play" is unknown.
  for (const char* command : {"Play", "toggle"}) {
    auto o = run("media", {{"command", command}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, std::string("Unknown media command \u201c") + command + "\u201d");
  }
  EXPECT_TRUE(media->sent_to_player.empty());
  EXPECT_TRUE(media->keys_pressed.empty());
}

TEST_F(ActionsTest, SetVolumeLevelsMuteAndMessages) {
  using Set = std::pair<std::optional<std::uint8_t>, std::optional<bool>>;
  struct Case {
    const char* name;
    Json params;
    bool muted_before;
    std::string message;
    // Each recorded set pairs an optional level with an optional mute flag.
    std::vector<Set> sets;
  } cases[] = {
      {"above 100", {{"level", 150}}, false, "Volume 100%", {{100, std::nullopt}}},
      {"below 0", {{"level", -5}}, false, "Volume 0%", {{0, std::nullopt}}},
      {"halves round away from zero", {{"level", 33.5}}, false, "Volume 34%", {{34, std::nullopt}}},
      {"a percent text", {{"level", "50%"}}, false, "Volume 50%", {{50, std::nullopt}}},
      {"unmute alone", {{"mute", "no"}}, true, "Unmuted", {{std::nullopt, false}}},
      {"mute alone", {{"mute", true}}, false, "Muted", {{std::nullopt, true}}},
      {"level on a muted device unmutes it", {{"level", 40}}, true, "Volume 40%", {{40, false}}},
      {"level 0 on a muted device keeps it muted", {{"level", 0}}, true, "Volume 0%", {{0, std::nullopt}}},
      {"level and mute", {{"level", 40}, {"mute", 1}}, true, "Volume 40%, muted", {{40, true}}},
      {"level and unmute", {{"level", 40}, {"mute", "off"}}, false, "Volume 40%, unmuted", {{40, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from 60 percent, muted or not as the case says.
    volume->state = platform::VolumeState{60, c.muted_before};
    volume->sets.clear();
    auto o = run("set_volume", c.params);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(volume->sets, c.sets);
  }
  // A level that is not a number and no mute leaves nothing to change.
  auto o = run("set_volume", {{"level", "loud"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Nothing to change: give a level or mute");
  // The fake's set error becomes the whole message.
  volume->set_error = "Connection refused";
  o = run("set_volume", {{"level", 10}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Connection refused");
}

TEST_F(ActionsTest, LockScreen) {
  auto o = run("lock_screen", Json::object());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "Locked");
  // The lock error is given unchanged as the message.
  lock->lock_error = "Couldn't lock the screen: no service";
  o = run("lock_screen", Json::object());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Couldn't lock the screen: no service");
}

TEST_F(ActionsTest, SpeakFiltersTheLanguageAndReportsFailures) {
  auto o = run("speak", {{"text", " Hello "}, {"language", "en-US; rm"}});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "Said it");
  ASSERT_EQ(speech->said.size(), 1u);
  // The text is trimmed, and the semicolon and space are dropped from the language, so "en-US; rm"
  // becomes "en-USrm".
  EXPECT_EQ(speech->said[0], (std::pair<std::string, std::string>{"Hello", "en-USrm"}));

  o = run("speak", {{"text", "   "}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Nothing to say: the text is empty");

  // The speech error is passed on unchanged.
  speech->error = "Speech failed (exit code 1)";
  o = run("speak", {{"text", "hi"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Speech failed (exit code 1)");
}

TEST_F(ActionsTest, RingStartsAndStopsOnlyItsOwnRing) {
  std::mutex m;
  std::vector<std::string> started;
  std::vector<std::uint64_t> stopped;
  std::uint64_t next = 1;
  // The hooks run on the ringing threads as well, so the lists are guarded by a mutex; each ring
  // gets the next id, from 1.
  parts.start_ringing = [&](const std::string& who) {
    std::lock_guard<std::mutex> l(m);
    started.push_back(who);
    return next++;
  };
  parts.stop_ring = [&](std::uint64_t ring) {
    std::lock_guard<std::mutex> l(m);
    stopped.push_back(ring);
  };
  // Called again so the actions take the hooks set above.
  actions::init_desktop(parts);
  struct Case {
    Json params;
    std::string message;
  } cases[] = {
      {Json::object(), "Ringing for 120 seconds"},
      {{{"seconds", 300}}, "Ringing for 120 seconds"},
      {{{"seconds", 7.9}}, "Ringing for 7 seconds"},
      {{{"seconds", 2}}, "Ringing for 5 seconds"},
  };
  for (const auto& c : cases) {
    auto o = run("ring", c.params);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.message, c.message);
  }
  // Rings 3 and 4 have timed stops (7 and 5 seconds); the others ring out.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> l(m);
      if (stopped.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The lock is held while reading the lists, as a stop could still be coming in.
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(started, std::vector<std::string>(4, "Morning"));
  // Ring 4's 5-second stop fires before ring 3's 7-second stop; rings 1 and 2 are not stopped in
  // this time.
  EXPECT_EQ(stopped, (std::vector<std::uint64_t>{4, 3}));
}

// A timed stop that could not be armed (no thread left) threw out of the
// handler, and the computer rang for the longest time instead.
TEST_F(ActionsTest, ARingWhoseTimedStopCantBeArmedEndsAndFails) {
  std::vector<std::uint64_t> stopped;
  // Every ring gets id 3, so the stop below can be matched to it.
  parts.start_ringing = [](const std::string&) { return std::uint64_t{3}; };
  parts.stop_ring = [&](std::uint64_t ring) { stopped.push_back(ring); };
  actions::init_desktop(parts);
  actions::ActionOutcome o;
  {
    // While this object lives, starting a new thread fails.
    refused_threads::Refusing refusing;
    EXPECT_NO_THROW(o = run("ring", {{"seconds", 7}}));
  }
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message.rfind("Couldn't ring for 7 seconds: ", 0), 0u) << o.message;
  // With no timer, the ring is stopped at once rather than left to ring on.
  EXPECT_EQ(stopped, std::vector<std::uint64_t>{3});

  // A ring that could not start at all is no success either.
  parts.start_ringing = [](const std::string&) { return std::uint64_t{0}; };
  actions::init_desktop(parts);
  o = run("ring", Json::object());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Couldn't ring this computer");
}

TEST_F(ActionsTest, GetValuesReadsWhatIsAllowedAndReadable) {
  processes->processes = {{321, "gnome-calculator", "/usr/bin/gnome-calculator", {}}};
  // The window in front belongs to process 321, the calculator started above.
  windows->active = 321;
  // The menu entry links that program to the name "Calculator", which active_app reports.
  apps->apps = {{"Calculator", "gnome-calculator", "org.gnome.Calculator", "/a.desktop"}};
  volume->state = platform::VolumeState{60, true};
  // 5000 characters, so the cut to 1000 can be seen.
  clipboard->set(std::string(5000, 'c'));
  state->automations_runtime.lock()->idle_seconds = 42;

  struct Case {
    const char* name;
    Json params;
    bool share_clipboard;
    Json outputs;
    std::string message;
  } cases[] = {
      {"os alone", {{"fields", {"os"}}}, false, {{"os", "Linux"}}, "Read 1 value"},
      {"a name twice", {{"fields", {"os", "os"}}}, false, {{"os", "Linux"}}, "Read 1 value"},
      {"clipboard not shared", {{"fields", {"clipboard"}}}, false, Json::object(), "Read 0 values"},
      {"clipboard shared, cut", {{"fields", {"clipboard"}}}, true, {{"clipboard", std::string(1000, 'c')}},
       "Read 1 value"},
      {"other capitals and unknown names", {{"fields", {"OS", "colour", 3}}}, false, Json::object(), "Read 0 values"},
      {"muted volume reads 0", {{"fields", {"volume", "battery", "charging"}}}, false,
       {{"volume", 0}, {"battery", 80}, {"charging", true}}, "Read 3 values"},
      {"the menu's name of the app in front", {{"fields", {"active_app", "idle_seconds"}}}, false,
       {{"active_app", "Calculator"}, {"idle_seconds", 42}}, "Read 2 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->config.lock()->share_clipboard = c.share_clipboard;
    auto o = run("get_values", c.params);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.outputs, c.outputs);
    EXPECT_EQ(o.message, c.message);
  }

  // No fields: all eight names, each that can be read.
  power->status.reset();
  // With no power status and no window in front, battery, charging and active_app are left out.
  windows->active.reset();
  state->config.lock()->share_clipboard = false;
  auto o = run("get_values", Json::object());
  Json expected = {{"os", "Linux"}, {"volume", 0}, {"idle_seconds", 42}};
  // The name is expected only when the host has one.
  if (std::string host = platform::host_name(); !host.empty()) expected["name"] = host;
  EXPECT_EQ(o.outputs, expected);

  // A reading that crashed did nothing: a failure, not "Read 0 values".
  power->crash = true;
  o = run("get_values", {{"fields", {"os", "battery"}}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "It crashed");
  EXPECT_TRUE(o.outputs.is_null());
}

}  // namespace
