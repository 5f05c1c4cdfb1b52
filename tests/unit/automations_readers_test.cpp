// The engine's readers and rules, as tables: ids, actions, parameters, log
// details, retry-after, subscriptions, switches, capabilities and the
// question actions' outcomes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "actions/actions.h"
#include "actions/params.h"
#include "actions/question_actions.h"
#include "automation_base/subscriptions.h"
#include "automation_base/switches.h"
#include "automations/action_intake.h"
#include "automations/api_call.h"
#include "automations/asks.h"
#include "automations/capabilities.h"
#include "automations/triggers.h"

namespace {

using automations::AskAnswer;
using base::Json;

// json_as_int64 accepts JSON integers and decimal strings that may carry surrounding spaces and
// one leading sign. INT64_MAX is the top of the range: one above it is refused, whether given as
// an unsigned number or as a string. Fractions are refused even when whole (7.0, "7.0"), and so
// are exponents, hex, the empty string, a bare or doubled sign, booleans and null.
TEST(ActionIds, OnlyWholeDecimalNumbersInRangeAreIds) {
  struct Case {
    Json value;
    std::optional<std::int64_t> id;
  } cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-3", -3},
      {42, 42},
      {INT64_MAX, INT64_MAX},
      {"9223372036854775807", INT64_MAX},
      {Json(std::uint64_t(INT64_MAX) + 1), std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"7.0", std::nullopt},
      {7.0, std::nullopt},
      {Json::parse("1e3"), std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-3", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  // Each failure message carries the dumped input so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(automations::json_as_int64(c.value), c.id) << c.value.dump();
}

// read_action trims the automation name, whether it comes as a string or as an object's "name". It
// falls back to "An automation" when the name is blank, not a string, or missing. Names are cut to
// 80 characters, not 80 bytes.
TEST(ActionIds, ReadLeniently) {
  std::string hundred(100, 'n');
  std::string accents;
  // 90 two-byte characters make 180 bytes, so a cut by bytes and a cut by characters give
  // different results; the expected 160 bytes are 80 whole characters.
  for (int i = 0; i < 90; ++i) accents += "\u00e9";
  struct Case {
    Json automation;
    std::string name;
  } cases[] = {
      {"  Morning  ", "Morning"},
      {{{"name", " Evening "}}, "Evening"},
      {"   ", "An automation"},
      {{{"name", 5}}, "An automation"},
      {Json::object(), "An automation"},
      {hundred, hundred.substr(0, 80)},
      {accents, accents.substr(0, 160)},  // 80 characters of two bytes
  };
  for (const auto& c : cases) {
    auto r = automations::read_action({{"id", 1}, {"automation", c.automation}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->automation, c.name) << c.automation.dump();
  }
  // The id may be a decimal string ("5") and expires_at a numeric string ("123"), but the string
  // "true" does not set test. With no action object, type is empty and params is an empty object.
  auto bare = automations::read_action({{"id", "5"}, {"expires_at", "123"}, {"test", "true"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->automation, "An automation");
  EXPECT_EQ(bare->type, "");
  EXPECT_EQ(bare->params, Json::object());
  EXPECT_EQ(bare->expires_at, 123);
  EXPECT_FALSE(bare->test);
  // Params given as an array become an empty object, and a null expires_at reads as 0.
  auto arr = automations::read_action(
      {{"id", 6}, {"action", {{"type", "notify"}, {"params", Json::array()}}}, {"expires_at", nullptr}});
  EXPECT_EQ(arr->type, "notify");
  EXPECT_EQ(arr->params, Json::object());
  EXPECT_EQ(arr->expires_at, 0);
  // Without an id there is no action at all.
  EXPECT_FALSE(automations::read_action({{"automation", "x"}}));
}

// One object serves all three readers; each key is chosen for one edge case.
TEST(Params, TextNumberAndSwitch) {
  Json p = {{"n", 42},     {"f", 2.0},        {"q", 0.25},        {"b", true},
            {"s", "  hi "}, {"a", {1, 2}},     {"long", std::string(250, 'x')},
            {"pct", "75%"}, {"pct2", " 75 % "}, {"pct3", "75%%"},   {"exp", "1e3"},
            {"abc", "abc"}, {"comma", "1,5"},  {"inf", "inf"},      {"nan", "NaN"},
            {"empty", ""},  {"yes", "Yes"},    {"on", "  ON "},     {"y", "y"},
            {"maybe", "maybe"}, {"m1", -1},    {"zero", 0},         {"onef", 1.0}};
  // param_text turns numbers and booleans into text, keeps "2.0" for a float, and trims strings.
  // Arrays, missing keys and a params value that is not an object all give "". Text is cut to the
  // given limit, so 250 x's read with 200 give 200.
  EXPECT_EQ(actions::param_text(p, "n", 10), "42");
  EXPECT_EQ(actions::param_text(p, "f", 10), "2.0");
  EXPECT_EQ(actions::param_text(p, "q", 10), "0.25");
  EXPECT_EQ(actions::param_text(p, "b", 10), "true");
  EXPECT_EQ(actions::param_text(p, "s", 10), "hi");
  EXPECT_EQ(actions::param_text(p, "a", 10), "");
  EXPECT_EQ(actions::param_text(p, "missing", 10), "");
  EXPECT_EQ(actions::param_text(p, "long", 200), std::string(200, 'x'));
  EXPECT_EQ(actions::param_text(Json::array(), "n", 10), "");

  // param_number drops a trailing percent sign, even with spaces around it or doubled, and reads
  // exponents ("1e3" is 1000). A decimal comma, inf, NaN, the empty string and a boolean give no
  // number.
  struct Num {
    const char* key;
    std::optional<double> value;
  } numbers[] = {{"pct", 75},           {"pct2", 75},          {"pct3", 75},
                 {"exp", 1000},         {"n", 42},             {"abc", std::nullopt},
                 {"comma", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
                 {"empty", std::nullopt}, {"b", std::nullopt}};
  for (const auto& c : numbers) EXPECT_EQ(actions::param_number(p, c.key), c.value) << c.key;

  // param_bool reads "Yes" and a padded "ON" regardless of case, but not "y" or "maybe". Integers
  // count as switches (-1 true, 0 false), while the float 1.0 gives nothing.
  struct Bool {
    const char* key;
    std::optional<bool> value;
  } bools[] = {{"yes", true}, {"on", true},  {"y", std::nullopt},   {"maybe", std::nullopt},
               {"m1", true},  {"zero", false}, {"onef", std::nullopt}, {"b", true}};
  for (const auto& c : bools) EXPECT_EQ(actions::param_bool(p, c.key), c.value) << c.key;
}

// shorten_text counts characters: three two-byte characters (six bytes) fit a limit of 3. Only
// longer text is cut, with an ellipsis appended.
TEST(Params, ShorteningAndWebLinks) {
  EXPECT_EQ(actions::shorten_text("abcdef", 3), "abc\u2026");
  EXPECT_EQ(actions::shorten_text("abc", 3), "abc");
  EXPECT_EQ(actions::shorten_text("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  // The prefix is 18 characters, so at_limit is exactly 2000 characters long; adding one more
  // character makes it too long to be a link.
  std::string at_limit = "https://a.example/" + std::string(2000 - 18, 'a');
  // Only http and https count, with the scheme matched regardless of case. Text without a scheme,
  // or with a space or a non-breaking space, is not a link.
  struct Case {
    std::string text;
    bool link;
  } cases[] = {{"HTTPS://example.com", true},     {"http://x", true},
               {"https://a b", false},            {"mailto:x@y", false},
               {"ftp://x", false},                {"example.com", false},
               {at_limit, true},                  {at_limit + "a", false},
               {"https://a\u00a0b", false}};
  for (const auto& c : cases) EXPECT_EQ(actions::is_web_link(c.text), c.link) << c.text.substr(0, 30);
}

// action_detail shows volume 40.5 as 41% and clamps 140 to 100%. Mute is read from the string
// "true" or a boolean. get_values skips the non-string field 3. Commands are cut to 300 characters
// plus an ellipsis. Ring rounds 7.6 to 8 s but shows 1 as 5 s. An ask shows its message, not its
// title, and lock_screen shows nothing.
TEST(Params, ActionDetail) {
  struct Case {
    std::string type;
    Json params;
    std::string detail;
  } cases[] = {
      {"set_volume", {{"level", 40.5}}, "41%"},
      {"set_volume", {{"level", 140}}, "100%"},
      {"set_volume", {{"mute", "true"}}, "mute"},
      {"set_volume", {{"mute", false}}, "unmute"},
      {"set_volume", Json::object(), ""},
      {"get_values", {{"fields", {"volume", 3, "battery"}}}, "volume, battery"},
      {"run_command", {{"command", std::string(400, 'c')}}, std::string(300, 'c') + "\u2026"},
      {"ring", {{"seconds", 7.6}}, "8 s"},
      {"ring", {{"seconds", 1}}, "5 s"},
      {"media", {{"command", "play_pause"}}, "play/pause"},
      {"notify", {{"message", "body"}}, "body"},
      {"ask", {{"title", "T"}, {"message", "M"}}, "M"},
      {"lock_screen", {{"x", 1}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(actions::action_detail(c.type, c.params), c.detail) << c.type << c.params.dump();
}

// Blank and non-string choices are dropped, the rest are trimmed, and a 45-character choice is cut
// to 30 with no ellipsis. Only three choices are kept, so the valid "Four" is lost. A choices
// value that is not an array gives none.
TEST(QuestionActions, ChoicesAreTrimmedCutAndCapped) {
  Json params = {{"choices", {"  ", "One", 5, std::string(45, 'l'), " Three ", "Four"}}};
  EXPECT_EQ(actions::read_choices(params),
            (std::vector<std::string>{"One", std::string(30, 'l'), "Three"}));
  EXPECT_TRUE(actions::read_choices({{"choices", "One"}}).empty());
}

// Builds an answer with only its kind set; every other field keeps its default.
AskAnswer answer(AskAnswer::Kind kind) {
  AskAnswer a;
  a.kind = kind;
  return a;
}

// question_outcome maps index 1 to "No" and puts both the choice and the index in the outputs. An
// index past the choices (5) counts as dismissed, as does an answer of the wrong kind for the
// type. An Ended answer is not ok, names the answering device, and sets skip_report.
TEST(QuestionActions, OutcomesOfTheAnswers) {
  std::vector<std::string> choices = {"Yes", "No"};
  AskAnswer choice1 = answer(AskAnswer::Kind::Choice);
  choice1.choice = 1;
  AskAnswer choice5 = answer(AskAnswer::Kind::Choice);
  choice5.choice = 5;
  AskAnswer text = answer(AskAnswer::Kind::Text);
  // 1200 t's between spaces: the answer is trimmed, then cut to 1000 characters.
  text.text = "  " + std::string(1200, 't') + " ";
  AskAnswer ended = answer(AskAnswer::Kind::Ended);
  ended.reason = "answered_elsewhere";
  ended.device = "Laptop";
  struct Case {
    std::string type;
    AskAnswer given;
    bool ok;
    std::string message;
    Json outputs;
    bool skip;
  } cases[] = {
      {"ask", choice1, true, "Tapped \u201cNo\u201d", {{"choice", "No"}, {"index", 1}}, false},
      {"ask", choice5, false, "dismissed", nullptr, false},
      {"ask_text", text, true, "Answered", {{"text", std::string(1000, 't')}}, false},
      {"ask_number", text, false, "dismissed", nullptr, false},
      {"ask_text", choice1, false, "dismissed", nullptr, false},
      {"ask", answer(AskAnswer::Kind::Dismissed), false, "dismissed", nullptr, false},
      {"ask", answer(AskAnswer::Kind::Expired), false, "expired", nullptr, false},
      {"ask_text", ended, false, "Answered on Laptop", nullptr, true},
  };
  for (const auto& c : cases) {
    auto o = actions::question_outcome(c.type, choices, Json::object(), c.given);
    EXPECT_EQ(o.ok, c.ok) << c.message;
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.outputs, c.outputs) << c.message;
    EXPECT_EQ(o.skip_report, c.skip) << c.message;
  }
}

// Given a minimum of 1 and a maximum of 5, the answer 7 becomes 5 and -2 becomes 1. When the
// maximum (5) is below the minimum (10), only the minimum applies: 3 rises to 10, while 99 stays
// 99. With no bounds the number passes unchanged.
TEST(QuestionActions, NumbersAreClampedAndAMaxBelowMinIgnored) {
  // NaN marks a bound the case leaves unset; such a bound is not written into params.
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double min, max, given, value;
    const char* message;
  } cases[] = {
      {1, 5, 7, 5, "Answered 5"},       {1, 5, -2, 1, "Answered 1"},
      {10, 5, 3, 10, "Answered 10"},    {10, 5, 99, 99, "Answered 99"},
      {none, none, 2.5, 2.5, "Answered 2.5"}, {none, none, -1e300, -1e300, nullptr},
  };
  for (const auto& c : cases) {
    Json params = Json::object();
    if (!std::isnan(c.min)) params["min"] = c.min;
    if (!std::isnan(c.max)) params["max"] = c.max;
    AskAnswer a = answer(AskAnswer::Kind::Number);
    a.number = c.given;
    auto o = actions::question_outcome("ask_number", {}, params, a);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.outputs, (Json{{"number", c.value}}));
    // Only the outputs of the -1e300 case are checked; its message text is left unchecked.
    if (c.message) {
      EXPECT_EQ(o.message, c.message);
    }
  }
}

// Minutes must be a JSON integer: 2.5 and the string "5" both log "0 min". A missing charging flag
// reads as unplugged. A non-string app and the startup trigger give no detail.
TEST(Triggers, LogDetails) {
  struct Case {
    std::string type;
    Json data;
    std::string detail;
  } cases[] = {
      {"idle", {{"minutes", 5}}, "5 min"},        {"active", {{"idle_minutes", 12}}, "after 12 min"},
      {"battery_level", {{"level", 20}}, "20%"}, {"idle", {{"minutes", 2.5}}, "0 min"},
      {"idle", {{"minutes", "5"}}, "0 min"},     {"charging", {{"charging", false}}, "unplugged"},
      {"charging", Json::object(), "unplugged"}, {"charging", {{"charging", true}}, "plugged in"},
      {"screen", {{"state", "locked"}}, "locked"}, {"app_started", {{"app", 5}}, ""},
      {"startup", Json::object(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(automations::trigger_log_detail(c.type, c.data), c.detail) << c.type << c.data.dump();
}

// parse_retry_after takes whole seconds only, with an optional plus sign. Negatives, fractions,
// HTTP dates, the empty string, a bare sign and 20 digits (beyond the uint64 range) give nothing.
// server_error_text uses a non-empty error string, and otherwise says which status the service
// answered.
TEST(ServiceAnswers, RetryAfterAndErrorTexts) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {{"120", 120}, {"+5", 5},  {"-5", std::nullopt}, {"1.5", std::nullopt},
               {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"", std::nullopt},
               {"+", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(automations::parse_retry_after(c.value), c.seconds) << c.value;
  EXPECT_EQ(automations::server_error_text(500, {{"error", ""}}), "Vantrel answered 500");
  EXPECT_EQ(automations::server_error_text(500, {{"error", "device limit"}}), "device limit");
  EXPECT_EQ(automations::server_error_text(429, nullptr), "Vantrel answered 429");
}

// Of the seven entries, four are kept. "Idle" is dropped, so type matching is case-sensitive, and
// a non-string type or a bare string is dropped too. Missing params become an empty object, while
// an explicit null stays null. Both app_started entries are kept, in order.
TEST(Subscriptions, MalformedEntriesAreSkipped) {
  Json answer = {{"triggers",
                  {{{"type", "idle"}},
                   {{"type", "idle"}, {"params", nullptr}},
                   {{"type", "Idle"}},
                   {{"type", 5}},
                   "idle",
                   {{"type", "app_started"}, {"params", {{"apps", {"a"}}}}},
                   {{"type", "app_started"}, {"params", {{"apps", {"b"}}}}}}}};
  auto list = automations::collect_subscriptions(answer);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].params, Json::object());
  EXPECT_TRUE(list[1].params.is_null());
  EXPECT_EQ(list[3].params["apps"][0], "b");
  // A triggers value that is an object rather than an array yields no subscriptions.
  EXPECT_TRUE(automations::collect_subscriptions({{"triggers", Json::object()}}).empty());

  // subscription_params gives nothing without an access token or with automations off. Otherwise
  // it returns the params of the first matching subscription, so "a" wins over "b".
  state::AppState state(config::default_config());
  state.automations_runtime.lock()->subscriptions = list;
  config::Config c = config::default_config();
  EXPECT_FALSE(automations::subscription_params(state, c, "idle"));  // signed out
  c.access_token = "t";
  EXPECT_EQ(automations::subscription_params(state, c, "app_started")->at("apps")[0], "a");
  c.automations = false;
  EXPECT_FALSE(automations::subscription_params(state, c, "idle"));
}

// The refusals are checked in order: automations off first, then the action's own switch in the
// off list, then the run-command mode. The ask mode is not refused. "Action:notify" does not match
// notify. The mode off leaves kinds other than run_command alone.
TEST(Switches, RefusalsInOrder) {
  struct Case {
    bool automations;
    std::vector<std::string> off;
    config::CommandMode mode;
    const char* kind;
    std::optional<std::string> refusal;
  } cases[] = {
      {false, {}, config::CommandMode::on, "notify", "Turn on automations in the Vantrel desktop app"},
      {true, {"action:run_command"}, config::CommandMode::on, "run_command",
       "It's switched off in the Vantrel desktop app's Automations tab"},
      {true, {}, config::CommandMode::off, "run_command",
       "Run commands is off in the desktop app (Automations tab)"},
      {true, {}, config::CommandMode::ask, "run_command", std::nullopt},
      {true, {"Action:notify"}, config::CommandMode::off, "notify", std::nullopt},
      {true, {}, config::CommandMode::off, "beep", std::nullopt},
  };
  for (const auto& c : cases) {
    config::Config s = config::default_config();
    s.automations = c.automations;
    s.automations_off = c.off;
    s.run_commands = c.mode;
    auto r = automations::action_block_reason(s, c.kind);
    EXPECT_EQ(r ? std::optional<std::string>(r->text) : std::nullopt, c.refusal) << c.kind;
  }
  // Even with "value:clipboard" in the off list, the result here follows share_clipboard alone.
  config::Config s = config::default_config();
  s.automations_off = {"value:clipboard"};
  s.share_clipboard = true;
  EXPECT_TRUE(automations::value_enabled(s, "clipboard"));
  s.share_clipboard = false;
  EXPECT_FALSE(automations::value_enabled(s, "clipboard"));
  // Rows keep their own positions with automations off, and notes come from the facts.
  s.automations = false;
  // Each row keeps a fixed index whatever the switches are. Row 3 is on with no note, while rows 5
  // and 7 take their notes from the three facts passed in.
  auto triggers = automations::collect_trigger_switches({true, false, false}, s);
  EXPECT_TRUE(triggers[3].on);
  EXPECT_FALSE(triggers[3].note);
  EXPECT_EQ(triggers[5].note, "This desktop doesn't tell apps about it");
  EXPECT_EQ(triggers[7].note, "This computer has no battery");
  auto actions_rows = automations::collect_action_switches(s);
  EXPECT_EQ(actions_rows.size(), 13u);
}

// With automations off, every action capability carries the turn-on hint and every one of the 8
// trigger capabilities carries the switched-off hint. No value names are enabled.
TEST(Capabilities, SwitchedOffEverythingAndTheAppChoices) {
  config::Config s = config::default_config();
  s.automations = false;
  for (const auto& a : automations::collect_action_capabilities(s))
    EXPECT_EQ(a["hint"], "Turn on automations in the Vantrel desktop app");
  for (const auto& t : automations::collect_trigger_capabilities(true, true, true, s))
    EXPECT_EQ(t["hint"], "It's switched off in the Vantrel desktop app's Automations tab");
  EXPECT_EQ(automations::collect_trigger_capabilities(true, true, true, s).size(), 8u);
  EXPECT_TRUE(automations::collect_enabled_value_names(s).empty());

  std::string long_name(100, 'L');
  // 404 apps in all. open_app keeps both Firefox entries, while app_started drops the second as
  // the same app, which moves the long name up to index 1. Labels are cut to 80 characters, but
  // values keep the full name. The Calculator's second field becomes its value in the trigger
  // lists. Each list is capped at 300, and app_closed equals app_started.
  std::vector<platform::StartMenuApp> apps = {
      {"Firefox", "", "", ""},
      {"firefox.EXE", "", "", ""},  // the same app for matching
      {long_name, "", "", ""},
      {"Calculator", "gnome-calculator", "", ""},
  };
  for (int i = 0; i < 400; ++i) apps.push_back({"App " + std::to_string(i), "", "", ""});
  Json choices = automations::collect_app_choices(apps);
  EXPECT_EQ(choices["open_app"].size(), 300u);
  EXPECT_EQ(choices["open_app"][1]["value"], "firefox.EXE");
  EXPECT_EQ(choices["open_app"][2]["label"], std::string(80, 'L'));
  ASSERT_EQ(choices["app_started"].size(), 300u);
  EXPECT_EQ(choices["app_started"][1]["value"], long_name);
  EXPECT_EQ(choices["app_started"][1]["label"], std::string(80, 'L'));
  EXPECT_EQ(choices["app_started"][2], (Json{{"label", "Calculator"}, {"value", "gnome-calculator"}}));
  EXPECT_EQ(choices["app_closed"], choices["app_started"]);
}

// normalize_app_name trims the name, lowers case (non-ASCII too), drops spaces and hyphens, and
// strips a trailing ".exe" regardless of case. So ".EXE" becomes empty, while "exe" without the
// dot stays.
TEST(AppNames, Normalized) {
  struct Case {
    const char* name;
    const char* normal;
  } cases[] = {{"  Fire-Fox.exe ", "firefox"}, {".EXE", ""}, {"exe", "exe"},
               {"Visual Studio Code", "visualstudiocode"}, {"\u00c9diteur 2", "\u00e9diteur2"}};
  for (const auto& c : cases) EXPECT_EQ(actions::normalize_app_name(c.name), c.normal) << c.name;
}

// With no device name, answered_elsewhere falls back to "another device"; any other reason,
// including an empty one, gives "Called off".
TEST(Asks, EndTextsAndToast) {
  EXPECT_EQ(automations::ask_end_text("answered_elsewhere", "Laptop"), "Answered on Laptop");
  EXPECT_EQ(automations::ask_end_text("answered_elsewhere", ""), "Answered on another device");
  EXPECT_EQ(automations::ask_end_text("automation_stopped", ""), "The automation stopped");
  EXPECT_EQ(automations::ask_end_text("closed", ""), "Called off");
  EXPECT_EQ(automations::ask_end_text("", ""), "Called off");

  // The tag appends the id to "vantrel-ask-", so -5 yields a doubled hyphen. A plain ask given no
  // choices gets no buttons. ask_number gets one "Answer…" button whose command opens this ask by
  // id.
  automations::Ask ask;
  ask.id = -5;
  ask.kind = "ask";
  ask.automation = "Morning routine";
  auto toast = automations::ask_toast(ask);
  EXPECT_EQ(toast.tag, "vantrel-ask--5");
  EXPECT_EQ(toast.body, "From \u201cMorning routine\u201d");
  EXPECT_TRUE(toast.buttons.empty());
  EXPECT_EQ(toast.priority, 4);
  ask.kind = "ask_number";
  toast = automations::ask_toast(ask);
  ASSERT_EQ(toast.buttons.size(), 1u);
  EXPECT_EQ(toast.buttons[0].label, "Answer\u2026");
  EXPECT_EQ(toast.buttons[0].command->kind, notify::ToastCommand::Kind::AskOpen);
  EXPECT_EQ(toast.buttons[0].command->ask_id, -5);
}

}  // namespace
