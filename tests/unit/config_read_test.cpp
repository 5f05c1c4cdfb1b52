/*
 * Checks how the config reader turns JSON into a Config. parse_config takes text and accepts
 * exactly one object or array surrounded only by plain whitespace. config_from_json,
 * config_from_object and config_from_array take an already parsed Json. In the object form keys
 * are matched by exact name and unknown ones are skipped. In the array form values fill the fields
 * by position, at most sixteen. Every accepted case compares against default_config changed only
 * where the input says, rejected cases only need some error, and the error suite pins each message
 * word for word.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"

namespace config {
namespace {

using base::Json;

// Sixteen positional values, one per field, all different from the defaults.
const char* const FULL_ARRAY = R"([
  "http://localhost:8080/api", "at", "rt", true, "deny", ["spotify"],
  [["k1", "n1"], {"key": "k2", "name": "n2"}], false, "c-9", "/srv/in",
  true, false, ["a1"], "ask", ["echo hi"], true])";

// Built by hand in the same field order as FULL_ARRAY, so the array reader's position-to-field
// mapping is checked against an independent record. The second seen app is written in object form
// in the array, yet it must equal the pair built here.
Config full_record() {
  Config c;
  c.api_url = "http://localhost:8080/api";
  c.access_token = "at";
  c.refresh_token = "rt";
  c.scrobble_listenbrainz = true;
  c.media_mode = FilterMode::deny;
  c.media_apps = {"spotify"};
  c.seen_apps = {{"k1", "n1"}, {"k2", "n2"}};
  c.notifications = false;
  c.notify_cursor = "c-9";
  c.save_dir = "/srv/in";
  c.open_links = true;
  c.automations = false;
  c.automations_off = {"a1"};
  c.run_commands = CommandMode::ask;
  c.approved_commands = {"echo hi"};
  c.share_clipboard = true;
  return c;
}

TEST(ConfigDefaults, EmptyObjectGivesTheDefaults) {
  auto parsed = parse_config("{}");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Config& c = *parsed;
  // The literal and default_api_url are both checked, so changing the default means changing both.
  EXPECT_EQ(c.api_url, "https://vantrel.app/api");
  EXPECT_EQ(c.api_url, default_api_url());
  EXPECT_TRUE(c.notifications);
  EXPECT_TRUE(c.automations);
  EXPECT_EQ(c.media_mode, FilterMode::all);
  EXPECT_EQ(c.run_commands, CommandMode::off);
  EXPECT_FALSE(c.scrobble_listenbrainz || c.open_links || c.share_clipboard);
  EXPECT_TRUE(c.access_token.empty() && c.refresh_token.empty() && c.notify_cursor.empty() &&
              c.save_dir.empty());
  EXPECT_TRUE(c.media_apps.empty() && c.seen_apps.empty() && c.automations_off.empty() &&
              c.approved_commands.empty());
  EXPECT_EQ(c, default_config());
  // An empty array is zero positional values, so every field keeps its default, just as with an
  // empty object.
  EXPECT_EQ(*parse_config("[]"), default_config());
}

// One accepted input. name becomes the test's suffix, text goes to parse_config, and expect turns
// a copy of the defaults into the record that text must give.
struct Accepted {
  const char* name;
  std::string text;
  std::function<void(Config&)> expect;  // applied to the defaults
};
// gtest uses this overload to show a failing case as its input text.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.text; }

class ConfigParseAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ConfigParseAccepts, ReadsTheRecord) {
  const Accepted& a = GetParam();
  // Starting from the defaults means a field the reader sets by mistake also makes the comparison
  // fail.
  Config expected = default_config();
  a.expect(expected);
  auto parsed = parse_config(a.text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, expected);
}

// The last argument names each case after its name field, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigParseAccepts,
    testing::Values(
        // A given empty value is kept, not replaced by the default.
        Accepted{"empty_text_kept", R"({"api_url": "", "media_apps": []})",
                 [](Config& c) { c.api_url = ""; }},
        Accepted{"some_keys", R"({"access_token": "tok", "open_links": true})",
                 [](Config& c) {
                   c.access_token = "tok";
                   c.open_links = true;
                 }},
        Accepted{"other_order_and_unknown_keys",
                 R"({"zzz": {"deep": [1, {"x": null}], "n": -1.5e3}, "share_clipboard": true,
                     "Api_Url": 5, "api_url": "u", "": false})",
                 [](Config& c) {
                   // Keys match case-sensitively, so "Api_Url" with its integer is skipped as
                   // unknown, like "zzz" and the empty key; only "api_url" is read.
                   c.share_clipboard = true;
                   c.api_url = "u";
                 }},
        Accepted{"white_space_around", " \t\r\n{\"save_dir\":\"d\"}\n\r\t ",
                 [](Config& c) { c.save_dir = "d"; }},
        Accepted{"escapes_and_non_ascii",
                 R"({"notify_cursor": "a\"b\\c\u0001\n\u00e9", "save_dir": "/home/ü/Téléchargements"})",
                 [](Config& c) {
                   c.notify_cursor = "a\"b\\c\x01\n\xC3\xA9";
                   // The literal is split before "chargements" because otherwise the hex escape
                   // \xA9 would swallow the following 'c', which is a hex digit.
                   c.save_dir = "/home/\xC3\xBC/T\xC3\xA9l\xC3\xA9" "chargements";
                 }},
        Accepted{"mode_names", R"({"media_mode": "allow", "run_commands": "on"})",
                 [](Config& c) {
                   // Mode names are the lowercase variant names given as a plain string.
                   c.media_mode = FilterMode::allow;
                   c.run_commands = CommandMode::on;
                 }},
        Accepted{"mode_single_entry_maps",
                 R"({"media_mode": {"allow": null}, "run_commands": {"ask": null}})",
                 [](Config& c) {
                   // A map with exactly one key and a null value selects the variant named by the
                   // key.
                   c.media_mode = FilterMode::allow;
                   c.run_commands = CommandMode::ask;
                 }},
        Accepted{"seen_app_forms",
                 R"({"seen_apps": [["k1", "n1"], {"name": "n2", "extra": [1], "key": "k2"}]})",
                 [](Config& c) { c.seen_apps = {{"k1", "n1"}, {"k2", "n2"}}; }},
        Accepted{"short_array_positional", R"(["u", "a", "r", true])",
                 [](Config& c) {
                   // Four values fill the first four fields in order, and the remaining twelve
                   // keep their defaults.
                   c.api_url = "u";
                   c.access_token = "a";
                   c.refresh_token = "r";
                   c.scrobble_listenbrainz = true;
                 }},
        Accepted{"full_array_positional", FULL_ARRAY, [](Config& c) { c = full_record(); }}),
    [](const testing::TestParamInfo<Accepted>& info) { return info.param.name; });

// A rejected input: the test only requires failure with a non-empty message; exact texts are
// checked in ConfigFromJsonErrors.
struct Rejected {
  const char* name;
  std::string text;
};
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.text; }

class ConfigParseRejects : public testing::TestWithParam<Rejected> {};

TEST_P(ConfigParseRejects, FailsTheWholeText) {
  auto parsed = parse_config(GetParam().text);
  EXPECT_FALSE(parsed.ok());
  // Returning early stops error() from being called on a result that holds a value.
  if (parsed.ok()) return;
  EXPECT_FALSE(parsed.error().empty());
}

// FULL_ARRAY ends with "]", so pop_back removes the closing bracket, and appending ", false]"
// gives seventeen values, one more than there are fields.
std::string seventeen_values() {
  std::string s = FULL_ARRAY;
  s.pop_back();
  return s + ", false]";
}

// The cases show how strict the reader is. A byte order mark, text after the value, trailing
// commas and form feed (not JSON whitespace) fail. Scalar or null documents fail, and so do
// repeated keys, even inside a seen app. Bad JSON fails even under an unknown key, null where text
// is expected is not replaced by the default, and wrong types fail in both the object and the
// array forms.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigParseRejects,
    testing::Values(
        Rejected{"byte_order_mark", "\xEF\xBB\xBF{}"},
        Rejected{"trailing_text", "{} x"},
        Rejected{"second_value", "{}{}"},
        Rejected{"trailing_comma", R"({"api_url": "u",})"},
        Rejected{"empty_text", ""},
        Rejected{"only_space", "  \n"},
        Rejected{"form_feed_around", "\f{}"},
        Rejected{"not_object_or_array", "true"},
        Rejected{"null_document", "null"},
        Rejected{"string_document", R"("{}")"},
        // With the last value winning, a repeated key would silently pick one of two tokens.
        Rejected{"repeated_key", R"({"access_token": "a", "access_token": "b"})"},
        Rejected{"repeated_seen_app_key", R"({"seen_apps": [{"key": "a", "key": "b", "name": "n"}]})"},
        Rejected{"malformed_unknown_value", R"({"other": [1, }, "api_url": "u"})"},
        Rejected{"seventeen_values", seventeen_values()},
        Rejected{"null_text", R"({"access_token": "tok", "refresh_token": null})"},
        Rejected{"number_for_boolean", R"({"notifications": 1})"},
        Rejected{"string_for_list", R"({"media_apps": "spotify"})"},
        Rejected{"null_in_list", R"({"approved_commands": ["ls", null]})"},
        Rejected{"mode_wrong_case", R"({"media_mode": "Allow"})"},
        Rejected{"mode_null", R"({"media_mode": null})"},
        Rejected{"mode_map_value_not_null", R"({"media_mode": {"allow": 1}})"},
        Rejected{"mode_empty_map", R"({"run_commands": {}})"},
        Rejected{"mode_two_entries", R"({"run_commands": {"on": null, "off": null}})"},
        Rejected{"mode_unknown_name", R"({"run_commands": "always"})"},
        Rejected{"seen_app_string", R"({"seen_apps": ["spotify"]})"},
        Rejected{"seen_app_one_element", R"({"seen_apps": [["k"]]})"},
        Rejected{"seen_app_three_elements", R"({"seen_apps": [["k", "n", "x"]]})"},
        Rejected{"seen_app_missing_name", R"({"seen_apps": [{"key": "k"}]})"},
        Rejected{"seen_app_number_key", R"({"seen_apps": [{"key": 1, "name": "n"}]})"},
        Rejected{"bad_value_in_array_form", R"(["u", "a", "r", "yes"])"}),
    [](const testing::TestParamInfo<Rejected>& info) { return info.param.name; });

// json must be valid for Json::parse, since that runs before the reader. text is the exact message
// config_from_json must return.
struct ErrorCase {
  std::string json;
  std::string text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.json; }

class ConfigFromJsonErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ConfigFromJsonErrors, GivesTheReadersText) {
  // Parsing first means only the readers' messages are tested here, not those of the text parser.
  auto r = config_from_json(Json::parse(GetParam().json));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), GetParam().text);
}

// s.find(',') finds the comma after the first URL value, so "[5" replaces only that first element
// while keeping seventeen values. The reader then fails on the integer, not on the length.
std::string seventeen_with_bad_first() {
  std::string s = seventeen_values();
  return "[5" + s.substr(s.find(','));
}

// Messages follow a few fixed shapes: "invalid type: <what was found>, expected <what was
// wanted>", "invalid length N, expected ...", "missing field `x`" and "unknown variant `x`,
// expected one of ...". A seen app with neither field reports `key` first. Cases carry no names,
// so they are numbered by index.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigFromJsonErrors,
    testing::Values(
        ErrorCase{"5", "invalid type: integer `5`, expected struct Config"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct Config"},
        ErrorCase{"null", "invalid type: null, expected struct Config"},
        ErrorCase{R"("x")", R"(invalid type: string "x", expected struct Config)"},
        ErrorCase{seventeen_values(), "invalid length 17, expected fewer elements in array"},
        // Elements are read before the length is checked.
        ErrorCase{seventeen_with_bad_first(), "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"api_url": 5})", "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"access_token": null})", "invalid type: null, expected a string"},
        ErrorCase{R"(["a", -2])", "invalid type: integer `-2`, expected a string"},
        ErrorCase{R"({"notifications": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
        ErrorCase{R"({"open_links": null})", "invalid type: null, expected a boolean"},
        ErrorCase{R"({"media_apps": "x"})", R"(invalid type: string "x", expected a sequence)"},
        ErrorCase{R"({"approved_commands": {}})", "invalid type: map, expected a sequence"},
        ErrorCase{R"({"automations_off": [1.5]})", "invalid type: floating point `1.5`, expected a string"},
        ErrorCase{R"({"seen_apps": ["k"]})", R"(invalid type: string "k", expected struct SeenApp)"},
        ErrorCase{R"({"seen_apps": [null]})", "invalid type: null, expected struct SeenApp"},
        ErrorCase{R"({"seen_apps": [[]]})", "invalid length 0, expected struct SeenApp with 2 elements"},
        ErrorCase{R"({"seen_apps": [["k"]]})", "invalid length 1, expected struct SeenApp with 2 elements"},
        ErrorCase{R"({"seen_apps": [["k", "n", "x"]]})", "invalid length 3, expected fewer elements in array"},
        ErrorCase{R"({"seen_apps": [["k", false]]})", "invalid type: boolean `false`, expected a string"},
        ErrorCase{R"({"seen_apps": [{"key": "k"}]})", "missing field `name`"},
        ErrorCase{R"({"seen_apps": [{"name": "n"}]})", "missing field `key`"},
        ErrorCase{R"({"seen_apps": [{}]})", "missing field `key`"},
        ErrorCase{R"({"seen_apps": [{"key": "k", "name": []}]})", "invalid type: sequence, expected a string"},
        ErrorCase{R"({"media_mode": 5})", "invalid type: integer `5`, expected string or map"},
        ErrorCase{R"({"run_commands": null})", "invalid type: null, expected string or map"},
        ErrorCase{R"({"media_mode": ["allow"]})", "invalid type: sequence, expected string or map"},
        ErrorCase{R"({"media_mode": {}})", "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"run_commands": {"on": null, "off": null}})",
                  "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"media_mode": {"allow": 1}})", "invalid type: integer `1`, expected unit"},
        ErrorCase{R"({"run_commands": {"on": "yes"}})", R"(invalid type: string "yes", expected unit)"},
        ErrorCase{R"({"media_mode": "Allow"})", "unknown variant `Allow`, expected one of `all`, `allow`, `deny`"},
        ErrorCase{R"({"media_mode": {"ALL": null}})", "unknown variant `ALL`, expected one of `all`, `allow`, `deny`"},
        // The name is checked before the entry's value.
        ErrorCase{R"({"run_commands": {"yes": 1}})", "unknown variant `yes`, expected one of `off`, `ask`, `on`"},
        ErrorCase{R"({"run_commands": ""})", "unknown variant ``, expected one of `off`, `ask`, `on`"},
        ErrorCase{R"(["u", "a", "r", false, "none"])",
                  "unknown variant `none`, expected one of `all`, `allow`, `deny`"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return "case_" + std::to_string(info.index); });

// The object must give the same record through config_from_object and config_from_json, and the
// array through config_from_array must give the same record parse_config gives for FULL_ARRAY.
TEST(ConfigFromJson, ObjectAndArrayFormsMatchTheTextReader) {
  Json object = Json::parse(R"({"api_url": "", "run_commands": {"on": null},
                                "seen_apps": [["k", "n"]], "unknown": [1, 2]})");
  auto from_object = config_from_object(object);
  ASSERT_TRUE(from_object.ok()) << from_object.error();
  Config expected = default_config();
  expected.api_url = "";
  expected.run_commands = CommandMode::on;
  expected.seen_apps = {{"k", "n"}};
  EXPECT_EQ(*from_object, expected);
  EXPECT_EQ(*config_from_json(object), expected);

  auto from_array = config_from_array(Json::parse(FULL_ARRAY));
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(*from_array, full_record());
}

// Each name the *_mode_name functions produce must read back in both the bare-string form and the
// single-entry-map form, so names and readers cannot drift apart.
TEST(ConfigModeArguments, ReadEveryValueInBothForms) {
  for (FilterMode m : {FilterMode::all, FilterMode::allow, FilterMode::deny}) {
    std::string name(filter_mode_name(m));
    EXPECT_EQ(*filter_mode_from_json(Json(name)), m) << name;
    EXPECT_EQ(*filter_mode_from_json(Json{{name, nullptr}}), m) << name;
  }
  for (CommandMode m : {CommandMode::off, CommandMode::ask, CommandMode::on}) {
    std::string name(command_mode_name(m));
    EXPECT_EQ(*command_mode_from_json(Json(name)), m) << name;
    EXPECT_EQ(*command_mode_from_json(Json{{name, nullptr}}), m) << name;
  }
  EXPECT_EQ(filter_mode_name(FilterMode::allow), "allow");
  EXPECT_EQ(command_mode_name(CommandMode::ask), "ask");
  // The two enumerations do not share names.
  EXPECT_EQ(command_mode_from_json(Json("all")).error(),
            "unknown variant `all`, expected one of `off`, `ask`, `on`");
  // A boolean is neither of the two accepted shapes, so the type error names both.
  EXPECT_EQ(filter_mode_from_json(Json(true)).error(),
            "invalid type: boolean `true`, expected string or map");
}

}  // namespace
}  // namespace config
