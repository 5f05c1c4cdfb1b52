#include <string>

#include <gtest/gtest.h>

#include "config/config.h"

namespace config {
namespace {

// The strings are chosen to hit each case of the escaper: quotes and backslashes, control bytes
// with and without a short escape, 0x7f, tabs and multibyte UTF-8. The lists cover two entries,
// one entry and an empty list.
Config fixture() {
  Config c = default_config();
  c.access_token = "eyJ.a\"b\\c";
  c.refresh_token = "r\x01\x1f\x7f";
  c.scrobble_listenbrainz = true;
  c.media_mode = FilterMode::deny;
  c.media_apps = {"spotify", "Ünïcødé 🎵"};
  c.seen_apps = {{"spotify", "Spotify"}, {"org.mpris.vlc", "VLC \"media\"\tplayer"}};
  c.notify_cursor = "line1\nline2\r\b\f";
  c.save_dir = "/home/zoë/Téléchargements";
  c.automations = false;
  c.run_commands = CommandMode::ask;
  c.approved_commands = {"echo \"hi\" \\ there"};
  return c;
}

// Two-space indentation, one space after each colon, one list entry per line, no trailing commas,
// and no newline after the closing brace.
TEST(ConfigPretty, WritesTheFileLayoutByteForByte) {
  const std::string expected =
      "{\n"
      "  \"api_url\": \"https://vantrel.app/api\",\n"
      "  \"access_token\": \"eyJ.a\\\"b\\\\c\",\n"
      "  \"refresh_token\": \"r\\u0001\\u001f\x7f\",\n"
      "  \"scrobble_listenbrainz\": true,\n"
      "  \"media_mode\": \"deny\",\n"
      "  \"media_apps\": [\n"
      "    \"spotify\",\n"
      "    \"Ünïcødé 🎵\"\n"
      "  ],\n"
      "  \"seen_apps\": [\n"
      "    {\n"
      "      \"key\": \"spotify\",\n"
      "      \"name\": \"Spotify\"\n"
      "    },\n"
      "    {\n"
      "      \"key\": \"org.mpris.vlc\",\n"
      "      \"name\": \"VLC \\\"media\\\"\\tplayer\"\n"
      "    }\n"
      "  ],\n"
      "  \"notifications\": true,\n"
      "  \"notify_cursor\": \"line1\\nline2\\r\\b\\f\",\n"
      "  \"save_dir\": \"/home/zoë/Téléchargements\",\n"
      "  \"open_links\": false,\n"
      "  \"automations\": false,\n"
      "  \"automations_off\": [],\n"
      "  \"run_commands\": \"ask\",\n"
      "  \"approved_commands\": [\n"
      "    \"echo \\\"hi\\\" \\\\ there\"\n"
      "  ],\n"
      "  \"share_clipboard\": false\n"
      "}";
  EXPECT_EQ(pretty_config(fixture()), expected);
}

// Empty lists stay on their key lines and nothing follows the last brace.
TEST(ConfigPretty, WritesTheDefaultsWithEmptyListsOnTheKeyLine) {
  const std::string expected =
      "{\n"
      "  \"api_url\": \"https://vantrel.app/api\",\n"
      "  \"access_token\": \"\",\n"
      "  \"refresh_token\": \"\",\n"
      "  \"scrobble_listenbrainz\": false,\n"
      "  \"media_mode\": \"all\",\n"
      "  \"media_apps\": [],\n"
      "  \"seen_apps\": [],\n"
      "  \"notifications\": true,\n"
      "  \"notify_cursor\": \"\",\n"
      "  \"save_dir\": \"\",\n"
      "  \"open_links\": false,\n"
      "  \"automations\": true,\n"
      "  \"automations_off\": [],\n"
      "  \"run_commands\": \"off\",\n"
      "  \"approved_commands\": [],\n"
      "  \"share_clipboard\": false\n"
      "}";
  EXPECT_EQ(pretty_config(default_config()), expected);
}

// The compact form has no whitespace outside strings and uses the same field order and escapes as
// the pretty form.
TEST(ConfigSerialize, WritesTheCompactForm) {
  const std::string expected =
      "{\"api_url\":\"https://vantrel.app/api\",\"access_token\":\"eyJ.a\\\"b\\\\c\","
      "\"refresh_token\":\"r\\u0001\\u001f\x7f\",\"scrobble_listenbrainz\":true,"
      "\"media_mode\":\"deny\",\"media_apps\":[\"spotify\",\"Ünïcødé 🎵\"],"
      "\"seen_apps\":[{\"key\":\"spotify\",\"name\":\"Spotify\"},"
      "{\"key\":\"org.mpris.vlc\",\"name\":\"VLC \\\"media\\\"\\tplayer\"}],"
      "\"notifications\":true,\"notify_cursor\":\"line1\\nline2\\r\\b\\f\","
      "\"save_dir\":\"/home/zoë/Téléchargements\",\"open_links\":false,\"automations\":false,"
      "\"automations_off\":[],\"run_commands\":\"ask\","
      "\"approved_commands\":[\"echo \\\"hi\\\" \\\\ there\"],\"share_clipboard\":false}";
  EXPECT_EQ(serialize_config(fixture()), expected);
}

TEST(ConfigWrittenForms, ReadBackToTheSameRecord) {
  // Both the fixture and the defaults must survive a write and a read unchanged in both output
  // forms.
  for (const Config& c : {fixture(), default_config()}) {
    auto pretty = parse_config(pretty_config(c));
    ASSERT_TRUE(pretty.ok()) << pretty.error();
    EXPECT_EQ(*pretty, c);
    auto compact = parse_config(serialize_config(c));
    ASSERT_TRUE(compact.ok()) << compact.error();
    EXPECT_EQ(*compact, c);
  }
}

// A seen app read in its array form is written back as an object, and unknown
// keys are dropped in favour of the fixed order.
TEST(ConfigWrittenForms, NormaliseWhatWasRead) {
  auto parsed = parse_config(R"({"seen_apps": [["k", "n"]], "zzz": 1, "api_url": "u"})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  std::string compact = serialize_config(*parsed);
  // rfind starting at position 0 can only match at the very start, so this checks that the output
  // begins with the api_url entry, whatever order the input had.
  EXPECT_EQ(compact.rfind("{\"api_url\":\"u\",", 0), 0u) << compact;
  EXPECT_NE(compact.find("\"seen_apps\":[{\"key\":\"k\",\"name\":\"n\"}]"), std::string::npos) << compact;
  EXPECT_EQ(compact.find("zzz"), std::string::npos) << compact;
}

}  // namespace
}  // namespace config
