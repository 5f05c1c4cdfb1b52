// run_command: the consent modes, the permission question and its approvals,
// the time limit and the outcome texts, over a fake runner.

#include "actions_fixture.h"

#include <chrono>
#include <future>
#include <thread>

#include "automation_base/engine_clock.h"
#include "automations/asks.h"
#include "automations/automations.h"

namespace {

using actions_test::ActionsTest;
using automations::AskAnswer;
using base::Json;

// Tests the run_command action over the shared actions fixture, with a fake runner that records
// each command and its time limit and returns a set outcome. In "ask" mode the action blocks until
// its permission question is answered, so those tests run it on another thread, wait for the
// question to show up in the automations runtime, and answer it with resolve_ask. The approved
// commands live in the shared config, and one test checks that an allow also reaches the settings
// file. One test replaces the engine clock, so TearDown puts the system clock back for the tests
// that follow.
class CommandTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The default outcome each run gets unless a test sets its own: output, exit code, and whether
    // it was stopped.
    runner->outcome = {"hi", 0, false};
    // Questions are asked of a signed-in user; signed out, they end at once.
    state->config.lock()->refresh_token = "refresh-1";
  }
  // Runs after every test, so a clock replaced in one test never leaks into the next.
  void TearDown() override { automations::set_engine_clock(automations::system_engine_clock()); }

  void set_mode(config::CommandMode mode, std::vector<std::string> approved = {}) {
    // The lock is held to the end of the function, so mode and approvals change together.
    auto c = state->config.lock();
    c->run_commands = mode;
    c->approved_commands = std::move(approved);
  }

  // The question of the action with that id, once it is asked.
  std::optional<automations::Ask> wait_for_question(std::int64_t id) {
    // Polls every 10 ms, up to 500 times, so it gives up after about five seconds and returns
    // nothing.
    for (int i = 0; i < 500; ++i) {
      {
        // The inner block lets go of the runtime lock before sleeping, so the action's thread can
        // add its question in the meantime.
        auto runtime = state->automations_runtime.lock();
        for (const auto& p : runtime->asks)
          if (p.ask.id == id) return p.ask;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Runs the action on its own thread and answers its question.
  actions::ActionOutcome run_and_answer(const std::string& command, std::int64_t id, AskAnswer answer,
                                        std::int64_t expires_at = 0,
                                        std::function<void()> before_answer = {}) {
    // The action blocks on its question, so it has to run on another thread while this one answers
    // it.
    auto done = std::async(std::launch::async,
                           [&] { return run("run_command", {{"command", command}}, id, expires_at); });
    auto question = wait_for_question(id);
    EXPECT_TRUE(question.has_value());
    // Lets a test change things after the question exists but before the answer, as the expiry
    // test does with the clock.
    if (before_answer) before_answer();
    automations::resolve_ask(id, answer);
    // Waits for the action to finish; the question must be resolved first, or this would not
    // return.
    return done.get();
  }

  // A copy is taken, so the vector can be read without holding the config lock.
  std::vector<std::string> approved() { return state->config.copy().approved_commands; }
};

// The index counts into the question's choices, so 0 is "Allow" and 1 is "Don't allow".
AskAnswer choice(std::uint64_t index) {
  AskAnswer a;
  a.kind = AskAnswer::Kind::Choice;
  a.choice = index;
  return a;
}

TEST_F(CommandTest, OutcomesOfARun) {
  set_mode(config::CommandMode::on);
  struct Case {
    const char* name;
    platform::CommandOutcome ran;
    Json params;
    bool ok;
    std::string message;
  } cases[] = {
      {"success", {"done", 0, false}, Json::object(), true, "Finished (exit code 0)"},
      {"exit code", {"oops", 1, false}, Json::object(), false, "Exited with code 1"},
      {"negative exit code", {"", -1, false}, Json::object(), false, "Exited with code -1"},
      {"stopped", {"so far", 137, true}, {{"timeout_s", "45"}}, false, "Stopped after 45 s (it took too long)"},
  };
  // Each case gets its own action id.
  std::int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner->outcome = c.ran;
    Json params = c.params;
    // The double space is part of the command and must reach the runner as given.
    params["command"] = "make  build";
    auto o = run("run_command", params, id++);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.outputs, (Json{{"exit_code", c.ran.exit_code}, {"output", c.ran.output}}));
    EXPECT_EQ(runner->runs.back().first, "make  build");
    // Every finished run shows a silent toast that names the automation and gives the command as
    // body.
    auto toast = notices->shown().back().notice;
    EXPECT_EQ(toast.title, "\u201cMorning\u201d ran a command");
    EXPECT_EQ(toast.body, "make  build");
    EXPECT_TRUE(toast.silent);
  }
  // When the command can't be started, there are no outputs, but one more toast is shown all the
  // same.
  runner->start_error = "No such file or directory";
  std::size_t toasts = notices->shown().size();
  auto o = run("run_command", {{"command", "x"}}, id++);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Couldn't run it: No such file or directory");
  EXPECT_TRUE(o.outputs.is_null());
  EXPECT_EQ(notices->shown().size(), toasts + 1);
}

TEST_F(CommandTest, CommandTextAndTimeLimit) {
  set_mode(config::CommandMode::on);
  struct Case {
    Json params;
    std::optional<std::string> refusal;
  } refusals[] = {
      {{{"command", std::string(1000, 'x')}}, std::nullopt},
      {{{"command", std::string(1001, 'x')}}, "The command is too long (1000 characters at most)"},
      {{{"command", "    "}}, "The command is empty"},
      {{{"command", 42}}, "The command is empty"},
      {Json::object(), "The command is empty"},
  };
  // The refusal cases pass no id and check only the outcome, not what reached the runner.
  for (const auto& c : refusals) {
    auto o = run("run_command", c.params);
    EXPECT_EQ(o.ok, !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(o.message, *c.refusal);
    }
  }
  struct Limit {
    Json timeout;
    std::int64_t seconds;
  } limits[] = {{0.5, 1}, {1000, 300}, {"45", 45}, {nullptr, 30}};
  for (const auto& l : limits) {
    Json params = {{"command", "true"}};
    if (!l.timeout.is_null()) params["timeout_s"] = l.timeout;
    run("run_command", params);
    EXPECT_EQ(runner->runs.back().second.count(), l.seconds) << l.timeout.dump();
  }
}

TEST_F(CommandTest, ModeOffRunsNothing) {
  set_mode(config::CommandMode::off);
  auto o = run("run_command", {{"command", "echo hi"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Run commands is off in the desktop app");
  EXPECT_TRUE(runner->runs.empty());
}

TEST_F(CommandTest, AnApprovalMatchesExactlyItsText) {
  set_mode(config::CommandMode::ask, {"echo hi"});
  // The surrounding spaces are trimmed before the approval is matched and before the command runs.
  auto o = run("run_command", {{"command", " echo hi "}});
  EXPECT_TRUE(o.ok);
  ASSERT_EQ(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0].first, "echo hi");

  // Another space inside, or other capitals, is another command: it asks.
  for (const char* other : {"echo  hi", "Echo hi"}) {
    // Both loop rounds use id 20; each question is resolved before the next is asked.
    auto refused = run_and_answer(other, 20, choice(1));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Not run: you didn't allow it on the computer");
  }
  EXPECT_EQ(runner->runs.size(), 1u);
  // Refusing never touches the list of approvals.
  EXPECT_EQ(approved(), std::vector<std::string>{"echo hi"});
}

TEST_F(CommandTest, TheQuestionShowsTheWholeCommand) {
  set_mode(config::CommandMode::ask);
  // The command is over 600 characters, to show the question carries it uncut.
  std::string command = "echo " + std::string(600, 'y') + " end";
  auto done = std::async(std::launch::async, [&] { return run("run_command", {{"command", command}}, 30); });
  auto question = wait_for_question(30);
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->kind, "permission");
  EXPECT_EQ(question->title, "Allow this command?");
  EXPECT_EQ(question->message, "\u201cMorning\u201d wants to run this command on this computer:\n" + command);
  EXPECT_EQ(question->choices, (std::vector<std::string>{"Allow", "Don't allow"}));
  EXPECT_TRUE(question->extra.is_null());
  // The question is set to expire no more than 300 seconds from now.
  EXPECT_LE(question->expires_at, automations::unix_now() + 300);
  automations::resolve_ask(30, choice(0));
  auto o = done.get();
  EXPECT_TRUE(o.ok);
  // Allowing the question adds the command, as given, to the approvals.
  EXPECT_EQ(approved(), std::vector<std::string>{command});
}

TEST_F(CommandTest, AnswersOfThePermissionQuestion) {
  set_mode(config::CommandMode::ask);
  // Left default-constructed, this answer stands for a question closed without a choice.
  AskAnswer dismissed;
  AskAnswer text;
  text.kind = AskAnswer::Kind::Text;
  text.text = "sure";
  AskAnswer ended;
  ended.kind = AskAnswer::Kind::Ended;
  ended.reason = "answered";
  ended.device = "Phone";
  struct Case {
    const char* name;
    AskAnswer answer;
    std::string message;
    bool skip_report;
  } cases[] = {
      {"don't allow", choice(1), "Not run: you didn't allow it on the computer", false},
      {"a typed answer", text, "Not run: you didn't allow it on the computer", false},
      {"window closed", dismissed, "Not run: nobody allowed it on the computer", false},
      {"answered elsewhere", ended, automations::ask_end_text("answered", "Phone"), true},
  };
  std::int64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new id and asks again, since no answer here allows the command.
    auto o = run_and_answer("rm -rf build", id++, c.answer);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.skip_report, c.skip_report);
  }
  EXPECT_TRUE(runner->runs.empty());
  EXPECT_TRUE(approved().empty());
}

TEST_F(CommandTest, TwoConcurrentAllowsSaveOneEntry) {
  set_mode(config::CommandMode::ask);
  auto first = std::async(std::launch::async, [&] { return run("run_command", {{"command", "backup"}}, 50); });
  auto second = std::async(std::launch::async, [&] { return run("run_command", {{"command", "backup"}}, 51); });
  // Both questions must be waiting at the same time before either is answered.
  ASSERT_TRUE(wait_for_question(50) && wait_for_question(51));
  automations::resolve_ask(50, choice(0));
  automations::resolve_ask(51, choice(0));
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  // Two allows of the same text leave only one entry, yet both runs go ahead.
  EXPECT_EQ(approved(), std::vector<std::string>{"backup"});
  EXPECT_EQ(runner->runs.size(), 2u);
  // The approval reached the settings file too.
  auto saved = config::load_config(config::config_path());
  EXPECT_EQ(saved.approved_commands, std::vector<std::string>{"backup"});
}

TEST_F(CommandTest, AnExpiryAfterAllowRunsNothingAndKeepsTheApproval) {
  set_mode(config::CommandMode::ask);
  std::int64_t now = automations::unix_now();
  std::int64_t expires = now + 100;
  // The action's own expiry time is passed in, 100 seconds from now.
  auto o = run_and_answer("deploy", 60, choice(0), expires, [&] {
    // The user answers just after the action's time ran out.
    auto clock = automations::system_engine_clock();
    // The replaced clock now reads one second past the expiry, so the allow comes in too late.
    clock.unix_now = [expires] { return expires + 1; };
    automations::set_engine_clock(clock);
  });
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "expired");
  EXPECT_TRUE(runner->runs.empty());
  // The approval is saved though the command did not run, so the next time it needs no question.
  EXPECT_EQ(approved(), std::vector<std::string>{"deploy"});
}

}  // namespace
