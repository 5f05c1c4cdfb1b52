/*
 * Tests of the transfer job list kept in the application state: ids given out when a job is added,
 * progress counters, finishing with success or failure, the trim that bounds the list, and each
 * job's JSON form. Each test gets a fresh state built from the default config. The id counter is
 * not reset with that state, so only the first test can expect exact id values; the later tests
 * compare against the ids the calls return. A job must be added before its setters or finish_job
 * can change it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "send/jobs.h"
#include "send/send.h"

namespace {

using sending::TransferJob;

class JobsTest : public ::testing::Test {
 protected:
  // Built anew for each test from the default config, so no job carries over between tests.
  state::StatePtr state = std::make_shared<state::AppState>(config::default_config());

  // A copy of the list at the time of the call; later changes to the state do not show in it.
  std::vector<TransferJob> jobs() { return state->jobs.copy(); }

  std::vector<std::uint64_t> ids() {
    std::vector<std::uint64_t> out;
    for (const auto& j : jobs()) out.push_back(j.id);
    return out;
  }

  // Adds a job and finishes it at once, so the retention rule sees a finished job.
  std::uint64_t add_finished(const std::string& label) {
    auto id = sending::add_job(state, "up", label, 10);
    sending::finish_job(state, id, sending::job_succeeded("Sent to X"));
    return id;
  }
};

// Runs first in this program: the counter starts at 1 and is shared by both
// directions.
TEST_F(JobsTest, IdsStartAtOneAndFollowCreationOrderAcrossDirections) {
  auto up = sending::add_job(state, "up", "a.txt to Phone", 0);
  auto down = sending::add_job(state, "down", "b.txt from Phone", 5);
  EXPECT_EQ(up, 1u);
  EXPECT_EQ(down, 2u);
  auto list = jobs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dir, "up");
  EXPECT_EQ(list[0].state, "running");
  EXPECT_EQ(list[0].message, "");
  EXPECT_EQ(list[1].dir, "down");
  EXPECT_EQ(list[1].total, 5u);
}

// A new job trims the list to six by dropping the oldest finished jobs. When none is finished,
// nothing is dropped and the list grows.
TEST_F(JobsTest, RetentionDropsOldestFinishedAndNeverARunningJob) {
  struct Case {
    const char* name;
    std::vector<bool> finished;  // the six jobs already in the list, oldest first
    std::vector<std::size_t> kept;  // indexes of the six that stay, then the new one
  };
  // In "oldest running", jobs 0 and 1 run and 2 to 5 are finished. The seventh job drops only the
  // oldest finished, index 2, which leaves six.
  const std::vector<Case> cases = {
      {"all finished", {true, true, true, true, true, true}, {1, 2, 3, 4, 5}},
      {"oldest running", {false, false, true, true, true, true}, {0, 1, 3, 4, 5}},
      {"only the last finished", {false, false, false, false, false, true}, {0, 1, 2, 3, 4}},
      {"all running", {false, false, false, false, false, false}, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is emptied for each row, but ids keep climbing, so made records the real ids.
    state->jobs.set({});
    std::vector<std::uint64_t> made;
    for (bool f : c.finished)
      made.push_back(f ? add_finished("x") : sending::add_job(state, "up", "x", 0));
    auto added = sending::add_job(state, "down", "new", 0);
    std::vector<std::uint64_t> want;
    for (auto i : c.kept) want.push_back(made[i]);
    want.push_back(added);
    EXPECT_EQ(ids(), want);
  }
}

TEST_F(JobsTest, SevenRunningJobsAndAnEighthKeepAllEight) {
  // Eight running jobs stay because there is no finished job the trim may drop.
  for (int i = 0; i < 8; ++i) sending::add_job(state, "up", "x", 0);
  EXPECT_EQ(jobs().size(), 8u);
  // Once some finish, the next addition trims back to six, finished ones first.
  auto list = ids();
  sending::finish_job(state, list[2], sending::job_failed("Upload failed."));
  sending::finish_job(state, list[5], sending::job_succeeded("Sent to X"));
  sending::finish_job(state, list[6], sending::job_succeeded("Sent to X"));
  // Nine jobs with three finished: trimming to six drops all three (indexes 2, 5 and 6), whatever
  // their order in the list.
  auto added = sending::add_job(state, "up", "x", 0);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{list[0], list[1], list[3], list[4], list[7], added}));
}

TEST_F(JobsTest, ProgressAndFinishRules) {
  auto id = sending::add_job(state, "up", "a to b", 0);
  sending::set_job_total(state, id, 100);
  // done is the sum of the two arguments, 40 + 7 = 47.
  sending::set_job_done(state, id, 40, 7);
  EXPECT_EQ(jobs()[0].done, 47u);
  sending::set_job_done(state, id, 0, 3);  // a re-sent request restarts its count
  EXPECT_EQ(jobs()[0].done, 3u);
  // A success sets done to the total, 100, although only 3 had been counted.
  sending::finish_job(state, id, sending::job_succeeded("Sent to b"));
  EXPECT_EQ(jobs()[0].state, "done");
  EXPECT_EQ(jobs()[0].done, 100u);
  EXPECT_EQ(jobs()[0].message, "Sent to b");

  auto failed = sending::add_job(state, "down", "c from d", 50);
  // A failure keeps the received count: 20 of 50 stays 20.
  sending::set_job_received(state, failed, 20);
  sending::finish_job(state, failed, sending::job_failed("Download failed."));
  auto after = jobs()[1];
  EXPECT_EQ(after.state, "failed");
  EXPECT_EQ(after.done, 20u);
  EXPECT_EQ(after.message, "Download failed.");
}

// Each setter and finish_job ignores an id that is not in the list; no job is added and the one
// that is there keeps its values.
TEST_F(JobsTest, UnknownIdChangesNothing) {
  auto id = sending::add_job(state, "up", "a", 9);
  auto before = jobs();
  std::uint64_t missing = id + 1000;
  sending::set_job_total(state, missing, 1);
  sending::set_job_done(state, missing, 1, 1);
  sending::set_job_received(state, missing, 1);
  sending::finish_job(state, missing, sending::job_succeeded("x"));
  auto after = jobs();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].done, before[0].done);
  EXPECT_EQ(after[0].total, 9u);
  EXPECT_EQ(after[0].state, "running");
}

TEST_F(JobsTest, RunningJobJsonHasEveryKeyInOrder) {
  auto id = sending::add_job(state, "up", "a.txt to Phone", 0);
  sending::set_job_total(state, id, 12);
  auto j = sending::job_to_json(jobs()[0]);
  // The exact string fixes the key order and shows that a running job has done 0 and an empty
  // message.
  EXPECT_EQ(j.dump(), "{\"id\":" + std::to_string(id) +
                          ",\"dir\":\"up\",\"label\":\"a.txt to Phone\",\"done\":0,\"total\":12,"
                          "\"state\":\"running\",\"message\":\"\"}");
}

}  // namespace
