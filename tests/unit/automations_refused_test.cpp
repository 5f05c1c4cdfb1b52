// The engine when the shared pool can start no worker (the system has no
// thread left): every piece of work the pool drops gives back what it held.
// Each test needs a process whose shared pool never started a worker, which
// is how ctest runs them (one test per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "automation_base/engine_clock.h"
#include "automations/asks.h"
#include "automations/automations.h"
#include "automations/connection_loop.h"
#include "eventually.h"
#include "store/program_store.h"
#include "temp_dir.h"
#include "unit/refused_threads.h"

namespace {

using automations::AskAnswer;
using base::Json;
using refused_threads::Refusing;
using testing_wait::eventually;

constexpr std::chrono::seconds HANG_GUARD{30};

class RefusedPool : public ::testing::Test {
 protected:
  void SetUp() override {
    store::point_owed_store_at(dir_.path() / "state");
    ASSERT_TRUE(store::owed_store()) << "the store opens before threads are refused";
    config::Config settings = config::default_config();
    settings.access_token = "access-1";
    settings.refresh_token = "refresh-1";
    state_ = std::make_shared<state::AppState>(settings);
  }

  // False in a process whose shared pool already runs a worker: its spawn was
  // never refused, and the test has nothing to show.
  static bool was_refused(int before) { return refused_threads::refused > before; }

  testing_files::TempDir dir_{"automations-refused"};
  state::StatePtr state_;
};

// A question whose end the pool refused waited for ever: nothing else ends it
// once its answer has been taken, and the action that asked never finished.
TEST_F(RefusedPool, AnAnsweredQuestionEndsOnceAWorkerCanStart) {
  automations::ActionRequest request;
  request.id = 9;
  request.automation = "Morning";
  std::mutex m;
  std::optional<AskAnswer> outcome;
  automations::ask_user_then(state_, request, "ask", "Title", "", {"OK"}, Json::object(),
                             automations::unix_now() + 600, [&](AskAnswer a) {
                               std::lock_guard<std::mutex> l(m);
                               outcome = std::move(a);
                             });
  const int before = refused_threads::refused;
  {
    Refusing refusing;
    automations::cancel_ask(state_, Json{{"id", 9}, {"reason", "answered_elsewhere"}});
  }
  if (!was_refused(before)) GTEST_SKIP() << "the shared pool already had a worker";
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> l(m);
        return outcome.has_value();
      },
      HANG_GUARD))
      << "the question never ended";
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(outcome->kind, AskAnswer::Kind::Ended);
  EXPECT_TRUE(state_->automations_runtime.lock()->asks.empty());
}

// An action the pool refused kept its running id (a sign-out waited on it)
// and its seen id (its next delivery was ignored).
TEST_F(RefusedPool, ARefusedActionIsGivenBackAndTakenUpAgain) {
  const Json action = {{"id", 5}, {"action", {{"type", "notify"}}}};
  Refusing refusing;
  const int before = refused_threads::refused;
  automations::accept_action(state_, action);
  if (!was_refused(before)) GTEST_SKIP() << "the shared pool already had a worker";
  EXPECT_TRUE(state_->automations_runtime.lock()->running_action_ids.empty());
  const int first = refused_threads::refused;
  automations::accept_action(state_, action);
  EXPECT_GT(refused_threads::refused, first) << "the second delivery was not tried";
  EXPECT_TRUE(state_->automations_runtime.lock()->running_action_ids.empty());
}

// The announcement waited for ever for capabilities that a refused job would
// never build: the connection loop hung and never tried again.
TEST_F(RefusedPool, ARefusedCapabilitiesJobFailsTheRound) {
  const int before = refused_threads::refused;
  auto round = std::make_shared<std::promise<base::Status>>();
  auto done = round->get_future();
  // On a thread of its own, so that a hang fails the test.
  std::thread([round, state = state_] {
    Refusing refusing;
    round->set_value(automations::announce(state, state->config.copy(), automations::LoopParts{}));
  }).detach();
  ASSERT_EQ(done.wait_for(HANG_GUARD), std::future_status::ready) << "the announcement hung";
  if (!was_refused(before)) GTEST_SKIP() << "the shared pool already had a worker";
  base::Status s = done.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the capabilities job couldn't start");
}

}  // namespace
