// vantrel-harness started as a fresh install: the defaults answer, and the
// first change writes the settings file in its exact format.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "harness_process.h"

namespace {

using testing_harness::Harness;
using testing_harness::TempDir;

TEST(Harness, FreshInstallAnswersDefaultsAndWritesTheExactFileOnFirstChange) {
  TempDir xdg;
  Harness h(xdg.path);
  ASSERT_GT(h.port(), 0);

  auto status = h.call("status", base::Json::object());
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["configured"], false);
  EXPECT_EQ(status["value"]["api_url"], "https://vantrel.app/api");
  EXPECT_TRUE(status["value"]["track"].is_null());
  EXPECT_EQ(status["value"]["update"], (base::Json{{"state", "idle"}, {"version", nullptr}}));
  EXPECT_EQ(status["value"]["notifications"], "off");

  auto config = h.call("get_config", base::Json::object());
  ASSERT_EQ(config["ok"], true) << config.dump();
  EXPECT_EQ(config["value"]["notifications"], true);
  EXPECT_EQ(config["value"]["access_token"], "");
  // Reading defaults writes nothing.
  EXPECT_FALSE(std::filesystem::exists(xdg.path / "vantrel" / "desktop.json"));

  auto set = h.call("set_config", {{"config", {{"api_url", "http://127.0.0.1:9/api"},
                                               {"open_links", true},
                                               {"access_token", "ignored"}}}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  EXPECT_TRUE(set["value"].is_null());

  auto file = base::read_file(xdg.path / "vantrel" / "desktop.json");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file,
            "{\n"
            "  \"api_url\": \"http://127.0.0.1:9/api\",\n"
            "  \"access_token\": \"\",\n"
            "  \"refresh_token\": \"\",\n"
            "  \"scrobble_listenbrainz\": false,\n"
            "  \"media_mode\": \"all\",\n"
            "  \"media_apps\": [],\n"
            "  \"seen_apps\": [],\n"
            "  \"notifications\": true,\n"
            "  \"notify_cursor\": \"\",\n"
            "  \"save_dir\": \"\",\n"
            "  \"open_links\": true,\n"
            "  \"automations\": true,\n"
            "  \"automations_off\": [],\n"
            "  \"run_commands\": \"off\",\n"
            "  \"approved_commands\": [],\n"
            "  \"share_clipboard\": false\n"
            "}");
}

TEST(Harness, UnknownCommandAndBadArgumentsAreErrorsNotCrashes) {
  TempDir xdg;
  Harness h(xdg.path);
  ASSERT_GT(h.port(), 0);
  auto unknown = h.call("Status", base::Json::object());
  EXPECT_EQ(unknown, (base::Json{{"ok", false}, {"error", "Command Status not found"}}));
  auto bad = h.call("set_autostart", {{"enabled", "true"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"],
            "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
            "expected a boolean");
  // The harness still answers after bad input.
  EXPECT_EQ(h.call("status", base::Json::object())["ok"], true);
}

}  // namespace
