// The layout of the store's file (PRAGMA user_version): today's store is
// upgraded in place, one this version doesn't know is kept aside, and a
// failure of the program's own SQL never costs the user the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_checks.h"
#include "owed_checks.h"
#include "store/database.h"
#include "store/owed_store.h"

namespace {

namespace fs = std::filesystem;
using testing_owed::StoreFile;

// The tables as the program made them before the store recorded its layout.
constexpr const char* UNVERSIONED_TABLES = R"(
CREATE TABLE downloads(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  announcement TEXT NOT NULL,
  temp_path TEXT NOT NULL DEFAULT '',
  final_path TEXT NOT NULL DEFAULT '',
  file_identity TEXT NOT NULL DEFAULT '');
CREATE TABLE saved(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  saved_ms INTEGER NOT NULL);
CREATE TABLE reports(
  seq INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  account TEXT NOT NULL,
  body TEXT NOT NULL,
  deadline_ms INTEGER NOT NULL);
)";

constexpr const char* A_ROW_IN_EACH = R"(
INSERT INTO downloads(id, announcement, temp_path, final_path, file_identity)
  VALUES('d1', '{"id":"d1"}', '/t/.d1', '/t/d1', 'ino');
INSERT INTO saved(id, saved_ms) VALUES('s1', 1000);
INSERT INTO reports(key, account, body, deadline_ms) VALUES('r1', 'acct', '{}', 5);
)";

class StoreLayoutTest : public ::testing::Test {
 protected:
  // Makes the store file with `sql`, as some program left it.
  void make(const std::string& sql) {
    fs::create_directories(folder_);
    StoreFile raw(file_);
    ASSERT_EQ(raw.exec(sql), "");
  }

  std::set<std::string> aside(const std::string& kind) {
    return testing_files::names_starting(folder_, std::string(store::STORE_FILE_NAME) + "." + kind + "-");
  }

  std::vector<std::string> user_version(const fs::path& file) {
    return StoreFile(file).column("PRAGMA user_version");
  }

  // The columns of `table` as SQLite describes them.
  std::vector<std::string> columns(const fs::path& file, const std::string& table) {
    return StoreFile(file).column(
        "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk "
        "FROM pragma_table_info('" + table + "')");
  }

  testing_files::TempDir root_{"vantrel-layout"};
  fs::path folder_ = root_.path() / "state" / "vantrel";
  fs::path file_ = folder_ / store::STORE_FILE_NAME;
};

// Without the check, a store another version wrote (or another program's
// database) is used as it is and every write fails for the rest of the run.
TEST_F(StoreLayoutTest, AStoreOfALayoutThisVersionDoesntKnowIsKeptAsideAndAFreshOneUsed) {
  struct Case {
    const char* what;
    std::string sql;
    const char* said;
  };
  const std::string today = UNVERSIONED_TABLES;
  const std::vector<Case> cases = {
      {"a table without an expected column",
       "CREATE TABLE reports(seq INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, body TEXT NOT NULL);"
       "INSERT INTO reports(key, body) VALUES('r1', '{}');",
       "its table reports has other columns"},
      {"a layout version after this one's", today + A_ROW_IN_EACH + "PRAGMA user_version = 2;",
       "its layout is version 2"},
      {"the version of today's layout without its tables", today + A_ROW_IN_EACH + "PRAGMA user_version = 1;",
       "its table downloads has other columns"},
      {"another table", today + A_ROW_IN_EACH + "CREATE TABLE settings(name TEXT, value TEXT);",
       "it has a table settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    make(c.sql);
    const std::vector<std::string> keys_before = StoreFile(file_).column("SELECT key FROM reports");
    testing_owed::StderrCapture err;
    {
      auto s = store::OwedStore::open(folder_);
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_TRUE((*s)->reports().empty());
      ASSERT_TRUE((*s)->put_report({"new", "", "{}", 0}));
    }
    EXPECT_EQ(user_version(file_), std::vector<std::string>{"1"});
    EXPECT_TRUE(aside("damaged").empty());
    const std::set<std::string> kept = aside("foreign");
    ASSERT_EQ(kept.size(), 1u);
    const fs::path kept_file = folder_ / *kept.begin();
    EXPECT_EQ(StoreFile(kept_file).column("SELECT key FROM reports"), keys_before);
    const auto said = err.lines_with("kept as " + kept_file.string());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
  }
}

// Today's users have a store without a layout version: its rows are what the
// program still owes them, so it must be upgraded, never started afresh.
TEST_F(StoreLayoutTest, TodaysStoreIsUpgradedInPlaceWithItsRows) {
  struct Case {
    const char* what;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {"all its tables", std::string(UNVERSIONED_TABLES) + A_ROW_IN_EACH},
      {"only its reports",
       "CREATE TABLE reports(seq INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, account TEXT NOT NULL, "
       "body TEXT NOT NULL, deadline_ms INTEGER NOT NULL);"
       "INSERT INTO reports(key, account, body, deadline_ms) VALUES('r1', 'acct', '{}', 5);"},
  };
  const fs::path fresh_folder = root_.path() / "fresh";
  ASSERT_TRUE(store::OwedStore::open(fresh_folder).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    make(c.sql);
    const bool downloads_kept = c.sql.find("INSERT INTO downloads") != std::string::npos;
    std::vector<std::string> owed_ids;
    if (downloads_kept) owed_ids.push_back("d1");
    // Opened twice: the second open finds the upgraded layout and uses it.
    for (int open = 0; open < 2; ++open) {
      auto s = store::OwedStore::open(folder_);
      ASSERT_TRUE(s.ok()) << s.error();
      auto reports = (*s)->reports();
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].key, "r1");
      EXPECT_EQ(reports[0].owner, "acct");
      EXPECT_EQ(reports[0].deadline_unix_ms, 5);
      EXPECT_EQ(testing_owed::download_ids(**s), owed_ids);
      if (downloads_kept) {
        auto downloads = (*s)->downloads();
        ASSERT_TRUE(downloads.ok() && !downloads->empty());
        EXPECT_EQ((*downloads)[0].final_path, "/t/d1");
        EXPECT_EQ((*downloads)[0].file_identity, "ino");
        EXPECT_EQ((*downloads)[0].owner, "");
        EXPECT_TRUE(*(*s)->was_saved("s1"));
      }
      ASSERT_TRUE((*s)->add_downloads({{"d" + std::to_string(open + 2), "{}", "", "", "", "acct-2"}}).ok());
      owed_ids.push_back("d" + std::to_string(open + 2));
    }
    EXPECT_EQ(user_version(file_), std::vector<std::string>{"1"});
    EXPECT_TRUE(aside("damaged").empty());
    EXPECT_TRUE(aside("foreign").empty());
    // The same tables as a store started afresh.
    for (const char* table : {"downloads", "saved", "reports"})
      EXPECT_EQ(columns(file_, table), columns(fresh_folder / store::STORE_FILE_NAME, table)) << table;
  }
}

// A mistake in a later version's own SQL must not move every user's store
// aside as if it were damaged.
TEST_F(StoreLayoutTest, AFailureOfTheProgramsOwnSqlLeavesTheFileAsItIs) {
  constexpr std::string_view notes = "CREATE TABLE IF NOT EXISTS notes(body TEXT NOT NULL);";
  const std::string with_a_typo = std::string(notes) + "CREATE TABEL more(x);";
  const std::string_view reads_json[] = {"UPDATE notes SET body = json(body)"};
  struct Case {
    const char* what;
    store::Layout layout;
  };
  const std::vector<Case> cases = {
      {"its tables can't be made", {with_a_typo, {}}},
      {"its upgrade fails on the file's rows", {notes, reads_json}},
  };
  const fs::path file = folder_ / "notes.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    {
      auto db = store::Database::open(file, {notes, {}}, store::STORE_BUSY_WAIT);
      ASSERT_TRUE(db.ok()) << db.error();
      ASSERT_TRUE((*db)->exec("INSERT INTO notes(body) VALUES('not json')"));
    }
    auto db = store::Database::open(file, c.layout, store::STORE_BUSY_WAIT);
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().find("can't be set up"), std::string::npos) << db.error();
    EXPECT_TRUE(testing_files::names_starting(folder_, "notes.db.").empty());
    EXPECT_EQ(StoreFile(file).column("SELECT body FROM notes"), std::vector<std::string>{"not json"});
    EXPECT_EQ(user_version(file), std::vector<std::string>{"0"});
  }
}

}  // namespace
