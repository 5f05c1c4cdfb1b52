// The command surface: names, argument reading, dispatch texts, main/task.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "automations/automations.h"

namespace app_test {
namespace {

using base::Json;

// The argument kinds in the table; valid_value gives one accepted value for each kind, and
// mismatch gives the error text each sample must produce.
enum class Type { Str, Bool, Id, OptU64, OptStr, OptF64, StrList, Filter, CmdMode, Config };

// One argument: the key it is read from in the payload object, and its kind.
struct Arg {
  const char* key;
  Type type;
};

// When task is true the answer must come from a thread other than the caller's, and args[0] is the
// key named when an empty object is sent.
struct Cmd {
  const char* name;
  bool task;
  std::vector<Arg> args;
};

// Every command that takes JSON arguments, its arguments in reading order.
const std::vector<Cmd>& commands_with_args() {
  // Built once on first use; the order inside each args list is the order the dispatcher must read
  // the keys in, so the sweep and the missing-key tests depend on it.
  static const std::vector<Cmd> table = {
      {"set_config", false, {{"config", Type::Config}}},
      {"set_media_filter", false, {{"mode", Type::Filter}, {"apps", Type::StrList}}},
      {"set_autostart", false, {{"enabled", Type::Bool}}},
      {"send_text", true, {{"to", Type::Str}, {"text", Type::Str}}},
      {"send_clipboard_to", true, {{"to", Type::Str}}},
      {"send_files_to", false, {{"to", Type::Str}}},
      {"ring_device", true, {{"to", Type::Str}, {"stop", Type::Bool}}},
      {"open_received", false, {{"path", Type::Str}, {"folder", Type::Bool}}},
      {"open_link", false, {{"url", Type::Str}}},
      {"copy_received", false, {{"text", Type::Str}}},
      {"set_automations", false, {{"enabled", Type::Bool}}},
      {"set_run_commands", false, {{"mode", Type::CmdMode}}},
      {"forget_command", false, {{"command", Type::Str}}},
      {"set_automation_switch", false, {{"key", Type::Str}, {"on", Type::Bool}}},
      {"ask_get", false, {{"id", Type::Id}}},
      {"ask_answer",
       false,
       {{"id", Type::Id}, {"choice", Type::OptU64}, {"text", Type::OptStr}, {"number", Type::OptF64}}},
  };
  return table;
}

// A missing optional key is not an error, so the sweep checks the missing-key text only for the
// other kinds.
bool is_optional(Type t) { return t == Type::OptU64 || t == Type::OptStr || t == Type::OptF64; }

// Fills the arguments before the one under test, so that reading gets past them; each value must
// be accepted for its kind, and for example Filter uses "allow", one of the listed variants.
Json valid_value(Type t) {
  switch (t) {
    case Type::Str: return "dev-1";
    case Type::Bool: return false;
    case Type::Id: return 7;
    case Type::OptU64: return 2;
    case Type::OptStr: return "typed";
    case Type::OptF64: return 2.5;
    case Type::StrList: return Json::array({"vlc"});
    case Type::Filter: return "allow";
    case Type::CmdMode: return "ask";
    case Type::Config: return Json::object();
  }
  // Reached only with a Type value outside the enumerators, since every case above returns.
  return nullptr;
}

// The values of every JSON type tried against each argument, with the serde
// description of each.
struct Sample {
  Json value;
  const char* described;
};

// The two "sequence" entries differ on purpose: StrList and Config accept the empty array but fail
// on the element of [1].
const std::vector<Sample>& samples() {
  static const std::vector<Sample> list = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {7, "integer `7`"},
      {-1, "integer `-1`"},
      {1.5, "floating point `1.5`"},
      {"x", "string \"x\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
      {Json::array({1}), "sequence"},
  };
  return list;
}

// For example, the sample {7, "integer `7`"} checked against "a string" gives "invalid type:
// integer `7`, expected a string".
std::string type_error(const Sample& s, const char* expected) {
  return std::string("invalid type: ") + s.described + ", expected " + expected;
}

// The mismatch text for a value, or nullopt when the value is acceptable.
std::optional<std::string> mismatch(Type t, const Sample& s) {
  const Json& v = s.value;
  // For the enum kinds no sample is accepted: the only string sample is "x", which is not a
  // variant, the only map sample is empty and needs a single key, and anything else has the wrong
  // type.
  auto enum_error = [&](const char* variants) -> std::optional<std::string> {
    if (v.is_string())
      return std::string("unknown variant `x`, expected one of ") + variants;
    if (v.is_object()) return std::string("invalid value: map, expected map with a single key");
    return type_error(s, "string or map");
  };
  switch (t) {
    case Type::Str:
      if (v.is_string()) return std::nullopt;
      return type_error(s, "a string");
    case Type::Bool:
      if (v.is_boolean()) return std::nullopt;
      return type_error(s, "a boolean");
    // Integers 7 and -1 pass; the string "x" fails as a bad value rather than a bad type, because
    // strings are parsed as decimal text, while 1.5 fails on type.
    case Type::Id:
      // A whole number, or its decimal text.
      if (v.is_number_integer()) return std::nullopt;
      if (v.is_string()) return std::string("invalid value: string \"x\", expected i64");
      return type_error(s, "i64");
    // Among the samples only null and 7 pass; -1 has the right type but lies outside u64, so its
    // text says "invalid value" instead of "invalid type".
    case Type::OptU64:
      if (v.is_null() || v == Json(7)) return std::nullopt;
      if (v == Json(-1)) return std::string("invalid value: integer `-1`, expected u64");
      return type_error(s, "u64");
    case Type::OptStr:
      if (v.is_null() || v.is_string()) return std::nullopt;
      return type_error(s, "a string");
    // Any JSON number passes here, the integers 7 and -1 included.
    case Type::OptF64:
      if (v.is_null() || v.is_number()) return std::nullopt;
      return type_error(s, "f64");
    // The empty array passes, [1] fails on its element with that element's text, and every other
    // sample fails as a whole against "a sequence".
    case Type::StrList:
      if (v == Json::array()) return std::nullopt;
      if (v == Json::array({1})) return std::string("invalid type: integer `1`, expected a string");
      return type_error(s, "a sequence");
    case Type::Filter: return enum_error("`all`, `allow`, `deny`");
    case Type::CmdMode: return enum_error("`off`, `ask`, `on`");
    case Type::Config:
      if (v.is_object() || v == Json::array()) return std::nullopt;
      // The array form reads api_url first.
      if (v == Json::array({1})) return std::string("invalid type: integer `1`, expected a string");
      return type_error(s, "struct Config");
  }
  // Unreachable for the listed kinds; each case returns.
  return std::nullopt;
}

class Commands : public AppFixture {};

// Case changes, surrounding white space, suffixes, hyphens and the empty name all fall outside the
// command set; such a call is not handled and respond never runs.
TEST_F(Commands, UnknownNamesAreNotHandledAndNotAnswered) {
  for (const char* name : {"Status", "STATUS", "status ", " status", "get_config2", "", "sign-in",
                           "send_state\n", "Command"}) {
    Reply r = invoke(name);
    EXPECT_FALSE(r.handled) << name;
    EXPECT_EQ(r.answers, 0) << name;
  }
}

// Guards the table: a misspelt name, a wrong first key or a wrong kind.
TEST_F(Commands, EachCommandWithArgumentsNamesItsFirstMissingKeyFromTheRightThread) {
  // An empty object leaves every key missing, so each command must name its first table key, which
  // also catches a table entry whose key order is wrong.
  for (const Cmd& c : commands_with_args()) {
    Reply r = invoke(c.name, Json::object());
    ASSERT_TRUE(r.handled) << c.name;
    EXPECT_FALSE(r.answer.ok) << c.name;
    EXPECT_EQ(r.answer.text, missing(c.args[0].key, c.name));
    if (c.task)
      EXPECT_NE(r.thread, std::this_thread::get_id()) << c.name << " must answer from its task";
    else
      EXPECT_EQ(r.thread, std::this_thread::get_id()) << c.name << " must answer at once";
  }
}

// Unrelated keys, null and an array as payload are all ignored; each command answers exactly once,
// on the caller's thread, with valid JSON.
TEST_F(Commands, CommandsWithoutArgumentsAnswerWhateverThePayload) {
  // get_config's answer is the settings' compact text.
  std::string config_text = config::serialize_config(config::default_config());
  for (const char* name : {"status", "get_config", "media_filter", "send_state", "automations_state",
                           "get_autostart", "stop_ringing", "clear_automation_log"}) {
    for (const Json& payload : {Json::object(), Json::parse(R"({"config":5,"id":"x","zzz":[1]})"),
                                Json(nullptr), Json::array({1, 2})}) {
      Reply r = invoke(name, payload);
      ASSERT_TRUE(r.handled) << name;
      EXPECT_TRUE(r.answer.ok) << name << " " << r.answer.text;
      EXPECT_EQ(r.thread, std::this_thread::get_id()) << name;
      EXPECT_EQ(r.answers, 1) << name;
      EXPECT_TRUE(Json::accept(r.answer.text)) << name;
    }
    // A bytes payload is accepted here, while the commands that read arguments reject it.
    Reply bytes = invoke(name, Json::object(), /*bytes=*/true);
    EXPECT_TRUE(bytes.answer.ok) << name;
  }
  // With untouched state, get_config equals the serialised defaults computed at the start of the
  // test.
  EXPECT_EQ(invoke("get_config").answer.text, config_text);
}

// The sweep over malformed payloads: every argument of every command, every
// JSON type, earlier arguments valid. Never a crash, always the exact text.
TEST_F(Commands, MalformedArgumentsAnswerTheWrappedMismatch) {
  for (const Cmd& c : commands_with_args()) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      Json payload = Json::object();
      // Arguments before i get valid values and the ones after i stay absent, so the error can
      // only be about argument i; a malformed value has to be reported before any later missing
      // key.
      for (std::size_t k = 0; k < i; ++k) payload[c.args[k].key] = valid_value(c.args[k].type);
      // A missing required key is reported for this key.
      if (!is_optional(c.args[i].type)) {
        Reply r = invoke(c.name, payload);
        EXPECT_FALSE(r.answer.ok);
        EXPECT_EQ(r.answer.text, missing(c.args[i].key, c.name));
      }
      for (const Sample& s : samples()) {
        std::optional<std::string> expected = mismatch(c.args[i].type, s);
        if (!expected) continue;
        // The key under test is overwritten on each round, so only one malformed value is present
        // at a time.
        payload[c.args[i].key] = s.value;
        Reply r = invoke(c.name, payload);
        ASSERT_TRUE(r.handled);
        EXPECT_FALSE(r.answer.ok) << c.name << " " << payload.dump();
        EXPECT_EQ(r.answer.text, wrapped(c.args[i].key, c.name, *expected)) << payload.dump();
      }
    }
  }
  // No body ran: nothing was saved and start at login was not touched.
  EXPECT_FALSE(settings_file_exists());
  // Samples that are accepted are skipped, so set_autostart never receives `true` and autostart
  // stays off.
  EXPECT_FALSE(autostart_->enabled());
}

TEST_F(Commands, BytesPayloadNamesTheFirstKey) {
  for (const Cmd& c : commands_with_args()) {
    // The object holds several table keys, but the bytes flag makes every command reject the
    // payload at its first key.
    Reply r = invoke(c.name, Json::parse(R"({"to":"a","enabled":true,"id":1})"), /*bytes=*/true);
    EXPECT_FALSE(r.answer.ok);
    EXPECT_EQ(r.answer.text,
              wrapped(c.args[0].key, c.name,
                      std::string("command ") + c.name + " expected a value for key " +
                          c.args[0].key + " but the IPC call used a bytes payload"));
  }
}

// A payload that is not an object has no keys at all.
TEST_F(Commands, NonObjectPayloadMissesEveryKey) {
  // Null, an array, a string and a number each produce the same text as an empty object.
  for (const Json& payload : {Json(nullptr), Json::array({"d", "hi"}), Json("to"), Json(3)}) {
    Reply r = invoke("send_text", payload);
    EXPECT_EQ(r.answer.text, missing("to", "send_text")) << payload.dump();
    r = invoke("ask_answer", payload);
    EXPECT_EQ(r.answer.text, missing("id", "ask_answer")) << payload.dump();
  }
}

TEST_F(Commands, ArgumentsAreReadInTableOrder) {
  struct Case {
    const char* cmd;
    const char* payload;
    const char* expected;
  };
  // Each text names the first argument in table order that is missing or malformed; later bad
  // values, such as `on:"no"` after a bad key, are never reached. JSON 1.0 and 2.0 count as floats
  // and are not whole numbers, 9223372036854775808 is one past the i64 maximum, and decimal text
  // with a sign, a space or trailing letters is refused.
  const Case cases[] = {
      // `to` is read before `stop`, even when `stop` is malformed.
      {"ring_device", R"({"stop":"yes"})", "invalid args `to` for command `ring_device`: command ring_device missing required key to"},
      {"ring_device", R"({"to":"d"})", "invalid args `stop` for command `ring_device`: command ring_device missing required key stop"},
      {"send_text", R"({"to":"d"})", "invalid args `text` for command `send_text`: command send_text missing required key text"},
      {"set_media_filter", R"({"apps":5})", "invalid args `mode` for command `set_media_filter`: command set_media_filter missing required key mode"},
      {"set_media_filter", R"({"mode":"Allow","apps":5})", "invalid args `mode` for command `set_media_filter`: unknown variant `Allow`, expected one of `all`, `allow`, `deny`"},
      {"set_automation_switch", R"({"key":1,"on":"no"})", "invalid args `key` for command `set_automation_switch`: invalid type: integer `1`, expected a string"},
      {"ask_answer", R"({"id":1.5,"choice":-1})", "invalid args `id` for command `ask_answer`: invalid type: floating point `1.5`, expected i64"},
      {"ask_answer", R"({"id":3,"choice":-1})", "invalid args `choice` for command `ask_answer`: invalid value: integer `-1`, expected u64"},
      {"ask_answer", R"({"id":3,"choice":1.0})", "invalid args `choice` for command `ask_answer`: invalid type: floating point `1.0`, expected u64"},
      {"ask_get", R"({"id":2.0})", "invalid args `id` for command `ask_get`: invalid type: floating point `2.0`, expected i64"},
      {"ask_get", R"({"id":9223372036854775808})", "invalid args `id` for command `ask_get`: invalid value: integer `9223372036854775808`, expected i64"},
      {"ask_get", R"({"id":"12x"})", "invalid args `id` for command `ask_get`: invalid value: string \"12x\", expected i64"},
      {"ask_get", R"({"id":"+12"})", "invalid args `id` for command `ask_get`: invalid value: string \"+12\", expected i64"},
      {"ask_get", R"({"id":" 12"})", "invalid args `id` for command `ask_get`: invalid value: string \" 12\", expected i64"},
      {"ask_answer", R"({"id":"9223372036854775808"})", "invalid args `id` for command `ask_answer`: invalid value: string \"9223372036854775808\", expected i64"},
      {"set_autostart", R"({"enabled":"true"})", "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", expected a boolean"},
      {"set_config", R"({"config":"x"})", "invalid args `config` for command `set_config`: invalid type: string \"x\", expected struct Config"},
      {"set_config", R"({"config":{"notifications":null}})", "invalid args `config` for command `set_config`: invalid type: null, expected a boolean"},
      {"set_run_commands", R"({"mode":{"on":1}})", "invalid args `mode` for command `set_run_commands`: invalid type: integer `1`, expected unit"},
  };
  for (const Case& c : cases) {
    Reply r = invoke_text(c.cmd, c.payload);
    EXPECT_FALSE(r.answer.ok) << c.cmd << " " << c.payload;
    EXPECT_EQ(r.answer.text, c.expected) << c.payload;
  }
  // Every case fails while reading, so no setting is saved and autostart is left off.
  EXPECT_FALSE(autostart_->enabled());
  EXPECT_FALSE(settings_file_exists());
}

TEST_F(Commands, IntegerArgumentsAcceptTheirWholeRange) {
  // The i64 limits in both number and text form, leading zeros in text, the u64 maximum for
  // choice, and optional fields that are null, absent or empty are all read without an error.
  for (const char* payload : {
           R"({"id":9223372036854775807})",
           R"({"id":-9223372036854775808})",
           R"({"id":"9223372036854775807"})",
           R"({"id":"-9223372036854775808"})",
           R"({"id":"007"})",
           R"({"id":0,"choice":18446744073709551615})",
           R"({"id":0,"choice":0,"text":"drop me"})",
           R"({"id":0,"choice":null,"text":null,"number":null})",
           R"({"id":0,"number":3})",
           R"({"id":0,"number":-2.5e300})",
           R"({"id":0,"text":""})",
       }) {
    // Read whole: the body runs and finds no question waiting for the answer.
    Reply r = invoke_text("ask_answer", payload);
    // The fixture has no question waiting, so a payload that reads in full reaches the body and
    // gets ASK_OVER_TEXT.
    EXPECT_FALSE(r.answer.ok) << payload;
    EXPECT_EQ(r.answer.text, automations::ASK_OVER_TEXT) << payload;
  }
  // Even the i64 minimum reads fine; no question has that id, so the answer is JSON null.
  Reply get = invoke_text("ask_get", R"({"id":-9223372036854775808})");
  EXPECT_TRUE(get.answer.ok);
  EXPECT_EQ(get.answer.text, "null");
}

TEST_F(Commands, ExtraKeysAreIgnored) {
  // Key lookup is case-sensitive: "Enabled":false does not override "enabled":true, and the
  // unknown nested key is ignored.
  Reply r = invoke_text("set_autostart", R"({"enabled":true,"Enabled":false,"zzz":{"a":[1]}})");
  EXPECT_TRUE(r.answer.ok) << r.answer.text;
  EXPECT_EQ(r.answer.text, "null");
  EXPECT_TRUE(autostart_->enabled());

  // Switching a key off records it in automations_off.
  r = invoke_text("set_automation_switch", R"({"key":"trigger:idle","on":false,"extra":null})");
  EXPECT_TRUE(r.answer.ok) << r.answer.text;
  EXPECT_EQ(ctx_.state->config.copy().automations_off, std::vector<std::string>{"trigger:idle"});
}

TEST_F(Commands, TaskCommandsAnswerFromThePool) {
  // send_refresh takes no arguments, and the shared payload supplies every key the other three
  // read; only the answering thread is checked.
  for (const char* name : {"send_refresh", "send_text", "send_clipboard_to", "ring_device"}) {
    Reply r = invoke_text(name, R"({"to":"d","text":"hi","stop":true})");
    ASSERT_TRUE(r.handled);
    EXPECT_NE(r.thread, std::this_thread::get_id()) << name;
  }
}

TEST_F(Commands, CheckUpdatesAnswersAtOnceAndLeavesARunningCheckAlone) {
  // Marking a check as already running means the check that this command starts finds it busy.
  ctx_.updates->busy = true;
  updater::Updates& u = *ctx_.updates;
  u.update_status.set({"downloading", "2.0.0"});
  Reply r = invoke("check_updates");
  EXPECT_TRUE(r.answer.ok);
  EXPECT_EQ(r.answer.text, "null");
  // The command answers on the caller's thread, before the check it starts has to finish.
  EXPECT_EQ(r.thread, std::this_thread::get_id());
  // Whatever the task does, it finds the check running: still busy, status kept.
  Reply status = invoke("status");
  EXPECT_EQ(Json::parse(status.answer.text)["update"],
            Json::parse(R"({"state":"downloading","version":"2.0.0"})"));
  EXPECT_TRUE(ctx_.updates->busy.load());
}

}  // namespace
}  // namespace app_test
