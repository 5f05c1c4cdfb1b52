// The update loop's waits, the busy flag and the status record.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "updater/updater.h"

namespace {

using namespace std::chrono_literals;

TEST(UpdaterLoop, FirstCheckAfterTwentySecondsThenSixHoursAfterEachCheckEnds) {
  std::vector<std::string> steps;
  int sleeps_left = 4;
  // The wait function gets each delay and returns whether to go on. With sleeps_left = 4 the calls
  // return true, true, true, false, giving three checks, and the fourth wait ends the loop; 21600
  // s is six hours.
  updater::run_update_loop(
      [&](std::chrono::seconds d) {
        steps.push_back("wait " + std::to_string(d.count()));
        return --sleeps_left > 0;
      },
      [&] { steps.push_back("check"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"wait 20", "check", "wait 21600", "check", "wait 21600",
                                             "check", "wait 21600"}));
}

TEST(UpdaterStatus, IdleUntilTheFirstCheckAndVersionAlwaysWritten) {
  updater::Updates updates;
  auto idle = updater::get_update_status(updates);
  // Before any check the state is "idle", and "version" appears as null rather than being left
  // out.
  EXPECT_EQ(updater::update_status_to_json(idle).dump(), R"({"state":"idle","version":null})");
  updater::set_update_status(updates, "downloading", "0.7.0");
  EXPECT_EQ(updater::update_status_to_json(updater::get_update_status(updates)).dump(),
            R"({"state":"downloading","version":"0.7.0"})");
  updater::set_update_status(updates, "error", std::nullopt);
  EXPECT_EQ(updater::update_status_to_json(updater::get_update_status(updates)).dump(),
            R"({"state":"error","version":null})");
}

TEST(UpdaterCheck, WithoutAFacilityTheCheckFailsAndReleasesBusy) {
  updater::Updates updates;
  // A null setup is reported as an error, and busy is cleared again.
  updater::run_check(nullptr, "0.6.3", updates);
  EXPECT_EQ(updater::get_update_status(updates).state, "error");
  EXPECT_FALSE(updates.busy.load());

  updater::UpdaterSetup no_endpoints;
  // A setup with paths but no endpoints also ends in "error", overwriting the earlier
  // "up_to_date".
  no_endpoints.paths = updater::InstallPaths{"/nonexistent/d", "/nonexistent/b", "/nonexistent/c"};
  updater::set_update_status(updates, "up_to_date", std::nullopt);
  updater::run_check(&no_endpoints, "0.6.3", updates);
  EXPECT_EQ(updater::get_update_status(updates).state, "error");
  EXPECT_FALSE(updates.busy.load());
}

TEST(UpdaterCheck, ACheckWhileBusyLeavesEverythingAlone) {
  updater::Updates updates;
  updater::set_update_status(updates, "downloading", "0.7.0");
  // With busy already set, run_check returns without touching the status or clearing busy, because
  // that flag belongs to the check already running.
  updates.busy.store(true);
  updater::run_check(nullptr, "0.6.3", updates);
  auto status = updater::get_update_status(updates);
  EXPECT_EQ(status.state, "downloading");
  EXPECT_EQ(status.version, "0.7.0");
  EXPECT_TRUE(updates.busy.load());
}

TEST(UpdaterStatus, ReadersSeeWholePairs) {
  updater::Updates updates;
  std::atomic<bool> stop{false};
  // The writer alternates two consistent pairs. A reader that took state and version from
  // different writes would see "downloading" without a version, or a version with "checking".
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2)
        updater::set_update_status(updates, "downloading", "0.7.0");
      else
        updater::set_update_status(updates, "checking", std::nullopt);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    auto s = updater::get_update_status(updates);
    ASSERT_EQ(s.version.has_value(), s.state == "downloading") << s.state;
  }
  stop.store(true);
  writer.join();
}

}  // namespace
