// Result reports: those of this run are never taken up as an earlier run's,
// a settled report is never handed out again, and while the store can't write
// each report is still kept once it is ready again, its trouble said once per
// episode, not once per report.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "automations/owed_reports.h"
#include "file_checks.h"
#include "owed_checks.h"
#include "store/program_store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The keys of this run's reports live for the whole process: each test uses
// keys of its own.
class OwedReports : public ::testing::Test {
 protected:
  OwedReports() { store::point_owed_store_at(folder_, 50ms); }
  ~OwedReports() override { store::point_owed_store_at(std::nullopt); }

  testing_files::TempDir root_{"vantrel-owed-reports"};
  fs::path folder_ = root_.path() / "state" / "vantrel";
};

// A report settled while the store could not remove it stayed there, and the
// next take-up sent it again.
TEST_F(OwedReports, WhatTheStoreRefusedIsKeptOrRemovedOnceItWritesAndItsTroubleIsSaidOnce) {
  auto owed = store::owed_store();
  ASSERT_TRUE(owed.ok()) << owed.error();
  automations::owe_report({"40", "owner", "{\"id\":40}", 0});

  testing_owed::StoreFile other(folder_ / store::STORE_FILE_NAME);
  testing_owed::StderrCapture err;
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  automations::owe_report({"41", "owner", "{\"id\":41}", 0});
  automations::owe_report({"42", "owner", "{\"id\":42}", 0});
  automations::settle_report("42");
  automations::settle_report("40");
  EXPECT_TRUE(automations::report_owed(41));
  ASSERT_EQ(other.exec("COMMIT"), "");
  EXPECT_EQ(automations::take_earlier_reports().size(), 0u);

  automations::keep_unkept_reports();
  std::vector<std::string> keys;
  for (const auto& r : (*owed)->reports()) keys.push_back(r.key);
  EXPECT_EQ(keys, std::vector<std::string>{"41"});
  EXPECT_EQ(automations::take_earlier_reports().size(), 0u);
  // One line for the episode and one for its end; nothing per report.
  EXPECT_EQ(err.lines_with("vantrel:").size(), 2u);
  EXPECT_EQ(err.lines_with("can't be written (database is locked)").size(), 1u);
  EXPECT_EQ(err.lines_with("works again").size(), 1u);
}

// A take-up that read the store just before a report of this run was settled
// held that report as an earlier run's, and it was posted a second time.
TEST_F(OwedReports, ATakeUpMeanwhileHandsOutOnlyEarlierReportsEachOnce) {
  auto owed = store::owed_store();
  ASSERT_TRUE(owed.ok()) << owed.error();
  std::map<std::string, int> handed;
  for (int i = 0; i < 20; ++i) {
    const std::string key = "earlier-" + std::to_string(i);
    ASSERT_TRUE((*owed)->put_report({key, "owner", "{}", 0}));
    handed[key] = 0;
  }
  constexpr int OWN = 2000;
  std::atomic<bool> owing_done{false};
  std::thread taker([&] {
    for (bool last = false; !last;) {
      last = owing_done;
      for (const auto& report : automations::take_earlier_reports()) ++handed[report.key];
    }
  });
  for (int i = 0; i < OWN; ++i) {
    const std::string key = "own-" + std::to_string(i);
    automations::owe_report({key, "owner", "{}", 0});
    automations::settle_report(key);
  }
  owing_done = true;
  taker.join();
  std::map<std::string, int> wrong;
  for (const auto& [key, times] : handed)
    if (times != (key.starts_with("earlier-") ? 1 : 0)) wrong[key] = times;
  EXPECT_EQ(wrong, (std::map<std::string, int>{})) << "of " << OWN << " reports of this run";
}

}  // namespace
