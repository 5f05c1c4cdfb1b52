// The automation commands: the four setters, the snapshot, asks, the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "automations/automations.h"
#include "base/atomic_file.h"

namespace app_test {
namespace {

using automations::AskAnswer;
using base::Json;
using base::WakeResult;

// Adds two probes of the shared state to the app fixture.
class Automations : public AppFixture {
 protected:
  // A zero timeout only checks for a wake already signalled and never blocks, so a command that
  // did not wake the loop reads as TimedOut at once.
  WakeResult woken() { return ctx_.state->automations_wake.wait_for(std::chrono::seconds(0)); }
  // Returns a copy, so later commands cannot change a value already taken for comparison.
  config::Config settings() { return ctx_.state->config.copy(); }
};

// Each setter must answer the JSON null, wake the loop, and leave the saved file equal to the
// in-memory settings. The last checks show the four changes build on each other, not replace each
// other.
TEST_F(Automations, EachSetterSavesThenWakesTheLoop) {
  struct Case {
    const char* cmd;
    const char* payload;
  };
  const Case cases[] = {
      {"set_automations", R"({"enabled":false})"},
      {"set_run_commands", R"({"mode":"ask"})"},
      {"forget_command", R"({"command":"never allowed"})"},
      {"set_automation_switch", R"({"key":"action:speak","on":false})"},
  };
  for (const Case& c : cases) {
    Reply r = invoke_text(c.cmd, c.payload);
    ASSERT_TRUE(r.answer.ok) << c.cmd << " " << r.answer.text;
    EXPECT_EQ(r.answer.text, "null");
    EXPECT_EQ(woken(), WakeResult::Woken) << c.cmd;
    EXPECT_EQ(saved_config(), settings()) << c.cmd;
  }
  config::Config now = settings();
  EXPECT_FALSE(now.automations);
  EXPECT_EQ(now.run_commands, config::CommandMode::ask);
  EXPECT_EQ(now.automations_off, std::vector<std::string>{"action:speak"});
}

// A failed save answers its text, yet the change is in effect at once, so the
// loop is woken to act on it.
TEST_F(Automations, FailedSaveAnswersItsTextAndStillWakesTheLoop) {
  // With the settings folder broken, every save fails with ENOTDIR, and the text of that error is
  // the answer.
  break_settings_folder();
  const char* cases[][2] = {
      {"set_automations", R"({"enabled":false})"},
      {"set_run_commands", R"({"mode":"on"})"},
      {"forget_command", R"({"command":"ls"})"},
      {"set_automation_switch", R"({"key":"value:clipboard","on":true})"},
  };
  for (auto& c : cases) {
    Reply r = invoke_text(c[0], c[1]);
    EXPECT_FALSE(r.answer.ok) << c[0];
    EXPECT_EQ(r.answer.text, base::os_error_text(ENOTDIR));
    EXPECT_EQ(woken(), WakeResult::Woken) << c[0];
  }
  // automations_state reports the in-memory value, so enabled reads false even though nothing was
  // saved.
  EXPECT_EQ(Json::parse(invoke("automations_state").answer.text)["enabled"], false);
  EXPECT_EQ(settings().run_commands, config::CommandMode::on);
  // On the value:clipboard switch, on sets share_clipboard, as the clipboard switch test below
  // shows.
  EXPECT_TRUE(settings().share_clipboard);
}

// Variant names match case by case: ASK is rejected with the list of valid names, so the loop is
// not woken and settings stay at defaults.
TEST_F(Automations, ArgumentErrorsChangeNothingAndWakeNothing) {
  Reply r = invoke_text("set_run_commands", R"({"mode":"ASK"})");
  EXPECT_EQ(r.answer.text,
            "invalid args `mode` for command `set_run_commands`: unknown variant `ASK`, expected "
            "one of `off`, `ask`, `on`");
  EXPECT_EQ(woken(), WakeResult::TimedOut);
  EXPECT_EQ(settings(), config::default_config());
}

// Turning trigger:idle off removes both copies and adds one at the end, so {idle, notify, idle}
// becomes {notify, idle}. A second off gives the same list, and on removes the entry entirely.
TEST_F(Automations, SwitchesKeepOneEntryAtTheEnd) {
  ctx_.state->config.lock()->automations_off = {"trigger:idle", "action:notify", "trigger:idle"};
  invoke_text("set_automation_switch", R"({"key":"trigger:idle","on":false})");
  EXPECT_EQ(settings().automations_off,
            (std::vector<std::string>{"action:notify", "trigger:idle"}));
  invoke_text("set_automation_switch", R"({"key":"trigger:idle","on":false})");
  EXPECT_EQ(settings().automations_off,
            (std::vector<std::string>{"action:notify", "trigger:idle"}));
  invoke_text("set_automation_switch", R"({"key":"trigger:idle","on":true})");
  EXPECT_EQ(settings().automations_off, std::vector<std::string>{"action:notify"});
  // Any text is a key; case matters.
  invoke_text("set_automation_switch", R"({"key":"Action:Notify","on":false})");
  EXPECT_EQ(settings().automations_off,
            (std::vector<std::string>{"action:notify", "Action:Notify"}));
}

// This key drives share_clipboard and leaves automations_off alone: the existing value:clipboard
// entry stays through both on and off.
TEST_F(Automations, ClipboardSwitchIsTheShareClipboardSetting) {
  ctx_.state->config.lock()->automations_off = {"value:clipboard"};
  invoke_text("set_automation_switch", R"({"key":"value:clipboard","on":true})");
  EXPECT_TRUE(settings().share_clipboard);
  EXPECT_EQ(settings().automations_off, std::vector<std::string>{"value:clipboard"});
  invoke_text("set_automation_switch", R"({"key":"value:clipboard","on":false})");
  EXPECT_FALSE(settings().share_clipboard);
  EXPECT_EQ(settings().automations_off, std::vector<std::string>{"value:clipboard"});
}

// Removal uses exact string equality: both ls entries go, while LS and rm -rf x stay in their
// order.
TEST_F(Automations, ForgetCommandRemovesEveryEqualEntry) {
  ctx_.state->config.lock()->approved_commands = {"ls", "rm -rf x", "ls", "LS"};
  Reply r = invoke_text("forget_command", R"({"command":"ls"})");
  EXPECT_TRUE(r.answer.ok);
  EXPECT_EQ(settings().approved_commands, (std::vector<std::string>{"rm -rf x", "LS"}));
}

// The rows before the trigger watcher has probed this computer: every
// switch in its own position, the triggers it cannot detect yet with a note.
constexpr const char* DEFAULT_ROWS =
    R"x("actions":[{"type":"notify","on":true,"note":null},{"type":"open_url","on":true,"note":null},)x"
    R"x({"type":"open_app","on":true,"note":null},{"type":"media","on":true,"note":null},)x"
    R"x({"type":"set_volume","on":true,"note":null},{"type":"clipboard","on":true,"note":null},)x"
    R"x({"type":"lock_screen","on":true,"note":null},{"type":"speak","on":true,"note":null},)x"
    R"x({"type":"ring","on":true,"note":null},{"type":"ask","on":true,"note":null},)x"
    R"x({"type":"ask_text","on":true,"note":null},{"type":"ask_number","on":true,"note":null},)x"
    R"x({"type":"get_values","on":true,"note":null}],)x"
    R"x("triggers":[{"type":"startup","on":true,"note":null},{"type":"app_started","on":true,"note":null},)x"
    R"x({"type":"app_closed","on":true,"note":null},)x"
    R"x({"type":"idle","on":true,"note":"This desktop doesn't tell apps about it"},)x"
    R"x({"type":"active","on":true,"note":"This desktop doesn't tell apps about it"},)x"
    R"x({"type":"screen","on":true,"note":"This desktop doesn't tell apps about it"},)x"
    R"x({"type":"battery_level","on":true,"note":"This computer has no battery"},)x"
    R"x({"type":"charging","on":true,"note":"This computer has no battery"}],)x"
    R"x("values":[{"type":"active_app","on":true,"note":null},{"type":"idle_seconds","on":true,"note":null},)x"
    R"x({"type":"volume","on":true,"note":null},{"type":"clipboard","on":false,"note":null},)x"
    R"x({"type":"name","on":true,"note":null},{"type":"os","on":true,"note":null},)x"
    R"x({"type":"battery","on":true,"note":null},{"type":"charging","on":true,"note":null}],)x";

// With no token, no runtime data and default settings: signed_in is false, status is off, and
// subscriptions, approved commands, log and asks are all empty.
TEST_F(Automations, StateBeforeTheLoopRan) {
  EXPECT_EQ(invoke("automations_state").answer.text,
            std::string(R"({"signed_in":false,"enabled":true,"status":"off","error":null,"subscriptions":[],)") +
                DEFAULT_ROWS + R"("run_commands":"off","approved_commands":[],"log":[],"asks":[]})");
}

// A set access token reads as signed_in true. Subscriptions keep the runtime's order, with null
// params kept as null. approved_commands come back in stored order, so b stays before a.
TEST_F(Automations, StateCarriesTheRuntimeAndSettings) {
  {
    auto c = ctx_.state->config.lock();
    c->access_token = "at";
    c->automations = false;
    c->run_commands = config::CommandMode::ask;
    c->approved_commands = {"b", "a"};
  }
  {
    auto rt = ctx_.state->automations_runtime.lock();
    rt->connection_status = "error";
    rt->connection_error = "Vantrel is unreachable.";
    rt->subscriptions = {{"idle", Json::parse(R"({"minutes":5})")}, {"startup", nullptr}};
  }
  // Switching automations off leaves every row in its own position.
  EXPECT_EQ(invoke("automations_state").answer.text,
            std::string(R"({"signed_in":true,"enabled":false,"status":"error","error":"Vantrel is unreachable.",)") +
                R"("subscriptions":[{"type":"idle","params":{"minutes":5}},{"type":"startup","params":null}],)" +
                DEFAULT_ROWS + R"("run_commands":"ask","approved_commands":["b","a"],"log":[],"asks":[]})");
}

// The precedence is choice, then text, then number. A number that is infinite or NaN counts as
// dismissed, as does all three being absent.
TEST(AskAnswerFrom, FollowsThePrecedence) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::uint64_t> choice;
    std::optional<std::string> text;
    std::optional<double> number;
    AskAnswer expected;
  };
  auto choice = [](std::uint64_t c) { AskAnswer a; a.kind = AskAnswer::Kind::Choice; a.choice = c; return a; };
  auto text = [](std::string t) { AskAnswer a; a.kind = AskAnswer::Kind::Text; a.text = t; return a; };
  auto number = [](double n) { AskAnswer a; a.kind = AskAnswer::Kind::Number; a.number = n; return a; };
  // A default-built AskAnswer is the dismissed form that each dismissed case must equal.
  const AskAnswer dismissed;
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, dismissed},
      {1, "typed", 4.0, choice(1)},  // a text beside a choice is dropped
      {0, std::nullopt, std::nullopt, choice(0)},
      {std::nullopt, "", 4.0, text("")},  // an empty text is still a text
      {std::nullopt, std::nullopt, -0.5, number(-0.5)},
      {std::nullopt, std::nullopt, inf, dismissed},
      {std::nullopt, std::nullopt, nan, dismissed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(automations::ask_answer_from(c.choice, c.text, c.number), c.expected);
}

// A log file the strict reader rejects reads as empty; clearing loads the
// log first (so the old file cannot come back) and deletes the file.
TEST_F(Automations, ClearLogDeletesTheFile) {
  std::filesystem::path log = dir_ / "vantrel" / "automations-log.json";
  std::filesystem::create_directories(log.parent_path());
  std::ofstream(log) << R"([{"x":1}])";
  // Read before clearing, so the check shows the rejected file comes back as an empty log and not
  // as an error.
  EXPECT_EQ(Json::parse(invoke("automations_state").answer.text)["log"], Json::array());
  Reply r = invoke("clear_automation_log");
  EXPECT_EQ(r.answer.text, "null");
  EXPECT_FALSE(std::filesystem::exists(log));
  // Clearing an absent log is no error.
  EXPECT_TRUE(invoke("clear_automation_log").answer.ok);
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace app_test
