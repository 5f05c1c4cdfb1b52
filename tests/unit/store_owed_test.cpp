// The store of what the program owes, on a real SQLite file in a temporary
// folder: what it keeps across a reopen, its bound on saved ids, what it does
// with a damaged file, and how long it waits for another connection's write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_checks.h"
#include "owed_checks.h"
#include "store/owed_store.h"
#include "store/program_store.h"

namespace {

namespace fs = std::filesystem;
using store::OwedDownload;
using store::OwedReport;
using store::OwedStore;

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<OwedStore> open(store::SavedIdsBound bound = {}) {
    auto s = OwedStore::open(folder_, {.bound = bound});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return s.ok() ? std::move(s).value() : nullptr;
  }

  std::vector<std::string> report_keys(OwedStore& s) {
    std::vector<std::string> out;
    for (const OwedReport& r : s.reports()) out.push_back(r.key);
    return out;
  }

  std::vector<std::string> download_ids(OwedStore& s) { return testing_owed::download_ids(s); }

  // The store files kept aside as damaged.
  std::set<std::string> aside() {
    return testing_files::names_starting(folder_, std::string(store::STORE_FILE_NAME) + ".damaged-");
  }

  testing_files::TempDir root_{"vantrel-store"};
  fs::path folder_ = root_.path() / "state" / "vantrel";
};

TEST_F(StoreTest, ReportsAreReplacedByKeyKeepTheirPlaceAndOutliveAReopen) {
  {
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->put_report({"7", "acct-a", R"({"status":"done"})", 0}));
    ASSERT_TRUE(s->put_report({"3", "acct-b", R"({"status":"failed"})", 1700000000123}));
    ASSERT_TRUE(s->put_report({"9", "acct-a", "{}", 5}));
    // The same key again: the new body, the old place.
    ASSERT_TRUE(s->put_report({"7", "acct-c", R"({"status":"again"})", 42}));
    ASSERT_TRUE(s->remove_report("9"));
    ASSERT_TRUE(s->remove_report("never there"));
  }
  auto s = open();
  ASSERT_TRUE(s);
  auto reports = s->reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].key, "7");
  EXPECT_EQ(reports[0].owner, "acct-c");
  EXPECT_EQ(reports[0].body, R"({"status":"again"})");
  EXPECT_EQ(reports[0].deadline_unix_ms, 42);
  EXPECT_EQ(reports[1].key, "3");
  EXPECT_EQ(reports[1].owner, "acct-b");
  EXPECT_EQ(reports[1].deadline_unix_ms, 1700000000123);
  for (auto [key, owed] : {std::pair{"7", true}, {"3", true}, {"9", false}, {"never there", false}}) {
    auto has = s->has_report(key);
    ASSERT_TRUE(has) << key;
    EXPECT_EQ(*has, owed) << key;
  }
}

TEST_F(StoreTest, OuterTextIsStoredAsItIsNeverRunAsSql) {
  auto s = open();
  ASSERT_TRUE(s);
  const std::string hostile = "x'); DROP TABLE reports; --\n\"\\\xF0\x9F\x98\x80";
  ASSERT_TRUE(s->put_report({hostile, hostile, hostile, -1}));
  ASSERT_TRUE(s->put_report({"after", "", "", 0}));
  auto reports = s->reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].key, hostile);
  EXPECT_EQ(reports[0].body, hostile);
}

TEST_F(StoreTest, TheFolderIsPrivateAndTheFileOnlyTheUsers) {
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->put_report({"1", "", "{}", 0}));
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"owed.db", "owed.db-wal"}) {
    ASSERT_EQ(::stat((folder_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(StoreTest, ADownloadIsOwedOnceAndNotAgainOnceSaved) {
  auto s = open();
  ASSERT_TRUE(s);
  auto added = s->add_downloads({{"a", R"({"id":"a"})", "", "", ""}, {"b", "{}", "", "", ""}, {"a", "{}", "", "", ""}});
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, (std::vector<std::string>{"a", "b"}));
  // Queued already: not added again.
  added = s->add_downloads({{"b", "{}", "", "", ""}, {"c", "{}", "", "", ""}});
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, std::vector<std::string>{"c"});

  ASSERT_TRUE(s->set_download_names({"a", "", "/d/.x.a.vantrel-part", "/d/x", ""}));
  ASSERT_TRUE(s->download_saved("b", 1000));
  ASSERT_TRUE(s->remove_download("c"));
  // Saved: never owed again. Ended without a file: may come again.
  added = s->add_downloads({{"b", "{}", "", "", ""}, {"c", "{}", "", "", ""}});
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, std::vector<std::string>{"c"});
  EXPECT_TRUE(*s->was_saved("b"));
  EXPECT_FALSE(*s->was_saved("a"));

  s.reset();
  s = open();
  ASSERT_TRUE(s);
  auto all = s->downloads();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "a");
  EXPECT_EQ((*all)[0].announcement, R"({"id":"a"})");
  EXPECT_EQ((*all)[0].temp_path, "/d/.x.a.vantrel-part");
  EXPECT_EQ((*all)[0].final_path, "/d/x");
  EXPECT_EQ((*all)[1].id, "c");
  EXPECT_TRUE(*s->was_saved("b"));
}

// The account tells whose download it is after a restart; names recorded for a
// download the store lost must bring the whole row, or a kill right after the
// rename would leave a file the next run knows nothing of.
TEST_F(StoreTest, ADownloadKeepsItsAccountAndItsNamesBringTheRowWhenItIsMissing) {
  {
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->add_downloads({{"a", R"({"id":"a"})", "", "", "", "acct-1"}, {"b", "{}", "", "", "", "acct-2"}}));
    // A row there keeps its announcement and account; only the names change.
    ASSERT_TRUE(s->set_download_names({"a", "{}", "/d/.a.part", "/d/a", "ino-a", "acct-other"}));
    ASSERT_TRUE(s->set_download_names({"c", R"({"id":"c"})", "/d/.c.part", "/d/c", "ino-c", "acct-3"}));
  }
  auto s = open();
  ASSERT_TRUE(s);
  auto all = s->downloads();
  ASSERT_TRUE(all.ok()) << all.error();
  std::vector<std::string> rows;
  for (const OwedDownload& d : *all)
    rows.push_back(d.id + " " + d.announcement + " " + d.temp_path + " " + d.final_path + " " + d.file_identity +
                   " " + d.owner);
  EXPECT_EQ(rows, (std::vector<std::string>{R"(a {"id":"a"} /d/.a.part /d/a ino-a acct-1)", "b {}    acct-2",
                                            R"(c {"id":"c"} /d/.c.part /d/c ino-c acct-3)"}));
}

TEST_F(StoreTest, SavedIdsAreBoundedByCountAndByAge) {
  const std::int64_t day = 24 * 3600 * 1000;
  auto s = open({3, std::chrono::milliseconds(10 * day)});
  ASSERT_TRUE(s);
  for (const char* id : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(s->download_saved(id, day));
  // The newest three stay.
  for (const auto& [id, kept] : std::vector<std::pair<std::string, bool>>{
           {"1", false}, {"2", false}, {"3", true}, {"4", true}, {"5", true}})
    EXPECT_EQ(*s->was_saved(id), kept) << id;
  // Eleven days on, those older than ten days go.
  ASSERT_TRUE(s->download_saved("6", 12 * day));
  for (const auto& [id, kept] : std::vector<std::pair<std::string, bool>>{
           {"3", false}, {"4", false}, {"5", false}, {"6", true}})
    EXPECT_EQ(*s->was_saved(id), kept) << id;
}

TEST_F(StoreTest, ADamagedStoreIsKeptAsideUnderAFreshNameEachTimeAndANewOneStarts) {
  // A file that is no database, and a database whose pages after the first
  // are junk.
  std::string header_then_junk;
  {
    auto s = open();
    ASSERT_TRUE(s);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(s->put_report({std::to_string(i), "", std::string(300, 'x'), 0}));
  }
  {
    const std::string whole = testing_files::read(folder_ / "owed.db");
    ASSERT_GT(whole.size(), 8192u);
    header_then_junk = whole.substr(0, 4096) + std::string(whole.size() - 4096, '\x5a');
  }
  const std::vector<std::string> damaged = {"this is not a database at all, only some text\n", header_then_junk};
  std::set<std::string> seen;
  for (std::size_t round = 0; round < 2 * damaged.size(); ++round) {
    const std::string& bytes = damaged[round % damaged.size()];
    fs::remove(folder_ / "owed.db-wal");
    fs::remove(folder_ / "owed.db-shm");
    {
      std::ofstream out(folder_ / "owed.db", std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    auto s = open();
    ASSERT_TRUE(s) << "round " << round;
    // A fresh store that works.
    EXPECT_TRUE(s->reports().empty());
    ASSERT_TRUE(s->put_report({"new", "", "{}", 0}));
    // Every damaged file so far is still there, each under its own name, with
    // its bytes.
    const std::set<std::string> now = aside();
    ASSERT_EQ(now.size(), round + 1) << "round " << round;
    std::set<std::string> fresh;
    for (const std::string& n : now)
      if (!seen.count(n)) fresh.insert(n);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(testing_files::read(folder_ / *fresh.begin()), bytes);
    seen = now;
  }
}

// The downloads' calls are made under the downloads' lock and tried again when
// they fail: each waited the store's whole busy wait while another process
// wrote, and so did everything waiting for that lock.
TEST_F(StoreTest, ADownloadCallGivesUpSoonWhileAnotherConnectionWrites) {
  store::StoreOptions options;
  options.busy_wait = std::chrono::hours(24);
  auto opened = OwedStore::open(folder_, options);
  ASSERT_TRUE(opened.ok()) << opened.error();
  OwedStore& s = **opened;
  auto status_of = [](const auto& result) {
    return result.ok() ? base::Status::success() : base::Status(base::error(result.error()));
  };
  struct Call {
    const char* what;
    std::function<base::Status()> run;
  };
  const std::vector<Call> calls = {
      {"add_downloads", [&] { return status_of(s.add_downloads({{"d", "{}", "", "", "", "a"}})); }},
      {"set_download_names", [&] { return s.set_download_names({"d", "{}", "/t", "/f", "i", "a"}); }},
      {"name_download", [&] { return status_of(s.name_download({"d", "{}", "/t", "/f", "i", "a"})); }},
      {"download_saved", [&] { return s.download_saved("d", 1000); }},
      {"remove_download", [&] { return s.remove_download("d"); }},
  };
  testing_owed::StoreFile other(folder_ / store::STORE_FILE_NAME);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> returned{false};
    base::Status outcome;
    std::thread call([&] {
      outcome = c.run();
      returned = true;
    });
    const bool gave_up = testing_wait::eventually([&] { return returned.load(); });
    if (!gave_up) (void)other.exec("ROLLBACK");  // lets the waiting call end
    call.join();
    ASSERT_TRUE(gave_up) << "it waited for the other connection";
    ASSERT_FALSE(outcome.ok()) << "it wrote";
    EXPECT_NE(outcome.error().find("database is locked"), std::string::npos) << outcome.error();
  }
}

TEST_F(StoreTest, TheStateFolderFollowsTheXdgRules) {
  EXPECT_EQ(store::state_folder("/x/state", "/home/u"), fs::path("/x/state/vantrel"));
  // A relative XDG_STATE_HOME is ignored.
  EXPECT_EQ(store::state_folder("rel", "/home/u"), fs::path("/home/u/.local/state/vantrel"));
  EXPECT_EQ(store::state_folder(nullptr, "/home/u"), fs::path("/home/u/.local/state/vantrel"));
}

TEST_F(StoreTest, TheProgramsStoreOpensWhereItIsPointed) {
  store::point_owed_store_at(folder_);
  auto s = store::owed_store();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->put_report({"k", "", "{}", 0}));
  EXPECT_EQ(store::owed_store().value().get(), s->get());
  store::point_owed_store_at(std::nullopt);
  EXPECT_TRUE(fs::exists(folder_ / "owed.db"));
}

}  // namespace
