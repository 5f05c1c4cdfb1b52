// What the capabilities say when the desktop holds back the media keys or the
// window list (a Wayland session): probed through fake desktop parts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automations/capabilities.h"
#include "platform/fake/fake_desktop.h"

namespace {

using automations::DesktopReach;
using base::Json;

// Returns a pointer into list to the first entry of that type, or nullptr. It stays valid only
// while list lives.
const Json* entry_of(const Json& list, const std::string& type) {
  for (const auto& e : list)
    if (e["type"] == type) return &e;
  return nullptr;
}

// The capabilities of a computer whose watcher found everything, with the
// media keys and the window list as the fakes report them.
Json capabilities_with(bool keys, bool windows, const config::Config& settings) {
  platform::FakeMediaControl media;
  media.has_keys = keys;
  platform::FakeDesktopWindows listed;
  listed.can_list = windows;
  // A state from the default settings, whose runtime is then changed in place.
  auto state = std::make_shared<state::AppState>(config::default_config());
  {
    // The inner block ends the lock before the probe and before build_capabilities reads the
    // state.
    auto runtime = state->automations_runtime.lock();
    // Idle, lock and battery detection are all reported present, so only the media keys and the
    // window list differ between cases.
    runtime->can_detect_idle = runtime->can_detect_lock = runtime->has_battery = true;
  }
  DesktopReach reach = automations::probe_desktop_reach(&media, &listed);
  return automations::build_capabilities(*state, settings, {}, "1.0", reach);
}

config::Config everything_on() {
  // Default settings with run_commands set to ask, the setup under which the test below expects no
  // entry to carry "needs".
  config::Config s = config::default_config();
  s.run_commands = config::CommandMode::ask;
  return s;
}

TEST(Capabilities, WhatTheDesktopHoldsBackIsHintedOnTheEntriesItConcerns) {
  struct Case {
    const char* name;
    bool keys, windows;
  } cases[] = {
      {"an X11 desktop", true, true},
      {"a Wayland desktop", false, false},
      {"a display without XTest", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json caps = capabilities_with(c.keys, c.windows, everything_on());
    // Fixed counts: a hint only adds a field and never removes an entry.
    ASSERT_EQ(caps["actions"].size(), 14u);
    ASSERT_EQ(caps["triggers"].size(), 8u);
    for (const auto& a : caps["actions"]) {
      SCOPED_TRACE(a.dump());
      EXPECT_FALSE(a.contains("needs"));  // every action still runs
      // Missing media keys add a hint to the media action alone. Missing window listing does so
      // only for the two app triggers, as the XTest case shows with keys off and windows on.
      if (a["type"] == "media" && !c.keys)
        EXPECT_EQ(a["hint"], automations::NO_MEDIA_KEYS_HINT);
      else
        EXPECT_FALSE(a.contains("hint"));
    }
    for (const auto& t : caps["triggers"]) {
      SCOPED_TRACE(t.dump());
      EXPECT_FALSE(t.contains("needs"));  // named apps are still watched
      bool app = t["type"] == "app_started" || t["type"] == "app_closed";
      if (app && !c.windows)
        EXPECT_EQ(t["hint"], automations::NO_WINDOW_LIST_HINT);
      else
        EXPECT_FALSE(t.contains("hint"));
    }
  }
}

TEST(Capabilities, ASwitchedOffEntrySaysSoRatherThanWhatTheDesktopLacks) {
  config::Config s = everything_on();
  // Entries are switched off by "kind:type" strings.
  s.automations_off = {"action:media", "trigger:app_closed"};
  Json caps = capabilities_with(false, false, s);
  const Json* media = entry_of(caps["actions"], "media");
  ASSERT_TRUE(media);
  // The switched-off need and its hint replace the desktop hint that the media action would
  // otherwise get.
  EXPECT_EQ((*media)["needs"], "turned_off");
  EXPECT_EQ((*media)["hint"], "It's switched off in the Vantrel desktop app's Automations tab");
  const Json* closed = entry_of(caps["triggers"], "app_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["needs"], "turned_off");
  EXPECT_EQ((*closed)["hint"], "It's switched off in the Vantrel desktop app's Automations tab");
  const Json* started = entry_of(caps["triggers"], "app_started");
  ASSERT_TRUE(started);
  // app_started is not switched off, so it still gets the window-list hint.
  EXPECT_EQ((*started)["hint"], automations::NO_WINDOW_LIST_HINT);
}

TEST(Capabilities, ADesktopWithoutThePartsReachesNothing) {
  // Without the parts, both abilities read as false.
  DesktopReach none = automations::probe_desktop_reach(nullptr, nullptr);
  EXPECT_FALSE(none.can_press_media_keys);
  EXPECT_FALSE(none.can_list_windows);
}

}  // namespace
