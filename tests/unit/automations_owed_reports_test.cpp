// Result reports while the store can't write: each is still kept once the
// store is ready again, and standard error hears of the trouble once per
// episode, not once per report.
#include <gtest/gtest.h>

#include <filesystem>

#include "automations/owed_reports.h"
#include "file_checks.h"
#include "owed_checks.h"
#include "store/program_store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OwedReports, ReportsTheStoreRefusedAreKeptOnceItWritesAndItsTroubleIsSaidOnce) {
  testing_files::TempDir root{"vantrel-owed-reports"};
  const fs::path folder = root.path() / "state" / "vantrel";
  store::point_owed_store_at(folder, 50ms);
  auto owed = store::owed_store();
  ASSERT_TRUE(owed.ok()) << owed.error();

  testing_owed::StoreFile other(folder / store::STORE_FILE_NAME);
  testing_owed::StderrCapture err;
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  automations::owe_report({"41", "owner", "{\"id\":41}", 0});
  automations::owe_report({"42", "owner", "{\"id\":42}", 0});
  automations::settle_report("42");
  EXPECT_TRUE(automations::report_owed(41));
  ASSERT_EQ(other.exec("COMMIT"), "");

  automations::keep_unkept_reports();
  std::vector<std::string> keys;
  for (const auto& r : (*owed)->reports()) keys.push_back(r.key);
  EXPECT_EQ(keys, std::vector<std::string>{"41"});
  // One line for the episode and one for its end; nothing per report.
  EXPECT_EQ(err.lines_with("vantrel:").size(), 2u);
  EXPECT_EQ(err.lines_with("can't be written (database is locked)").size(), 1u);
  EXPECT_EQ(err.lines_with("works again").size(), 1u);
  store::point_owed_store_at(std::nullopt);
}

}  // namespace
