// The downloads.json of the previous version: its reader against damaged
// files, and its one-time move into the store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "file_checks.h"
#include "owed_checks.h"
#include "send/download_queue.h"
#include "store/owed_store.h"

namespace {

namespace fs = std::filesystem;
using base::Json;

// Builds the smallest announcement the queue reader keeps as a file download. The id may be any
// JSON value, so tests can feed numeric ids. A second transfer value makes an announcement with
// the same id but different content, which the duplicate-id case uses.
Json file_announcement(const Json& id, const std::string& transfer = "t") {
  return {{"event", "send"}, {"id", id}, {"kind", "file"}, {"transfer", transfer},
          {"file", {{"name", "a.txt"}, {"size", 3}}}};
}

// Turns a list of announcements into comparable ids. A string id is taken as is and any other id
// through dump(), so the numeric id 42 reads as "42" and one expected vector covers both kinds.
std::vector<std::string> ids_of(const std::vector<Json>& list) {
  std::vector<std::string> out;
  for (const Json& a : list) out.push_back(a["id"].is_string() ? a["id"].get<std::string>() : a["id"].dump());
  return out;
}

TEST(DownloadQueueReader, KeepsEveryFileAnnouncementItCanAndSaysWhenSomethingWasLeft) {
  const std::string one = file_announcement("one").dump();
  const std::string two = file_announcement("two").dump();
  const std::string num = file_announcement(42).dump();
  // One row holds the file text, the ids the reader should keep in order, and whether it should
  // report that the whole file was read.
  struct Case {
    std::string text;
    std::vector<std::string> kept;
    bool complete;
  };
  // complete is expected true only for the two well-formed inputs. Every other row expects false,
  // even when all elements are kept, as with trailing junk, a leading byte order mark or a
  // repeated id.
  const std::vector<Case> cases = {
      {R"({"downloads":[]})", {}, true},
      {"{\"downloads\":[" + one + "," + num + "]}", {"one", "42"}, true},
      // Not JSON, cut short, or another shape: nothing to take.
      {"", {}, false},
      // Cut short, or junk after it: every whole element is taken.
      {"{\"downloads\":[" + one, {"one"}, false},
      {"{\"downloads\":[" + one + "," + two.substr(0, 20), {"one"}, false},
      {"{\"downloads\":[" + one + "," + two + "]} trailing junk", {"one", "two"}, false},
      {"{\"downloads\":[" + one + "," + two + "]}{}", {"one", "two"}, false},
      {"\xEF\xBB\xBF{\"downloads\":[]}", {}, false},
      {"[" + one + "]", {}, false},
      {R"({"downloads":{"one":1}})", {}, false},
      {R"({"downloads":null})", {}, false},
      {"null", {}, false},
      // Elements of the wrong type or without what a download needs are
      // left out; the others stay, in order.
      {"{\"downloads\":[1,\"x\",null,[]," + one + ",{}," + two + "]}", {"one", "two"}, false},
      {"{\"downloads\":[" + one + R"(,{"id":"t","kind":"text","text":"hi"},{"id":"","kind":"file"},{"id":true,"kind":"file"},{"kind":"file"},)" + two + "]}",
       {"one", "two"}, false},
      // An id twice: the first is taken.
      {"{\"downloads\":[" + one + "," + file_announcement("one", "other").dump() + "]}", {"one"}, false},
  };
  for (const Case& c : cases) {
    // Each row is parsed on its own, and the failing text is streamed into both expectations so
    // the row can be found.
    sending::ParsedQueue parsed = sending::parse_download_queue(c.text);
    EXPECT_EQ(ids_of(parsed.announcements), c.kept) << c.text;
    EXPECT_EQ(parsed.complete, c.complete) << c.text;
  }
  // The loop compares ids only; this checks that a kept element equals the whole announcement that
  // was written.
  auto kept = sending::parse_download_queue("{\"downloads\":[" + one + "]}").announcements;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], file_announcement("one"));
}

// Each test gets its own temporary directory, with the store opened under "state" and the old
// queue file beside it.
class OldQueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::OwedStore::open(dir_ / "state");
    // A failed open stops the test here, before any test body uses owed_.
    ASSERT_TRUE(opened.ok());
    owed_ = std::move(opened).value();
  }
  fs::path path() const { return dir_ / "downloads.json"; }

  // Binary mode writes the bytes exactly as given, cut-off strings included. The temporary stream
  // is closed at the end of the statement, so the file is complete before the next call reads it.
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }

  std::vector<std::string> owed_ids() { return testing_owed::download_ids(*owed_); }

  // The files the damaged queues were kept as.
  std::set<std::string> aside() { return testing_files::names_starting(dir_, "downloads.json.damaged-"); }

  // temp_ is declared before dir_ because members are initialized in declaration order and dir_ is
  // taken from temp_; swapping them would read a TempDir that is not yet built.
  testing_files::TempDir temp_{"vantrel-queue-test"};
  fs::path dir_ = temp_.path();
  std::unique_ptr<store::OwedStore> owed_;
};

TEST_F(OldQueueFile, AWholeFileIsTakenInOnceInOrderAndRemoved) {
  // An id the store already has marked as saved; its copy in the queue file must not come back as
  // owed.
  ASSERT_TRUE(owed_->download_saved("saved-before", 1));
  write("{\"downloads\":[" + file_announcement("b").dump() + "," + file_announcement(7).dump() + "," +
        file_announcement("saved-before").dump() + "]}");
  // A whole file is taken in, then removed, and no damaged copy is kept aside.
  ASSERT_TRUE(sending::take_in_old_queue(*owed_, path()));
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_TRUE(aside().empty());
  // Owed ids keep file order, with the numeric id stored as "7" and "saved-before" left out.
  EXPECT_EQ(owed_ids(), (std::vector<std::string>{"b", "7"}));
  auto rows = owed_->downloads();
  ASSERT_TRUE(rows.ok());
  // The stored announcement text parses back to exactly the JSON that was in the file.
  EXPECT_EQ(Json::parse((*rows)[0].announcement), file_announcement("b"));
  // Nothing left to take: nothing changes.
  ASSERT_TRUE(sending::take_in_old_queue(*owed_, path()));
  EXPECT_EQ(owed_ids(), (std::vector<std::string>{"b", "7"}));
}

// A queue cut short lost every entry, and a second damaged queue replaced the
// first one kept aside.
TEST_F(OldQueueFile, ADamagedFileGivesWhatIsReadableAndIsKeptAsideUnderAFreshNameEachTime) {
  // Each round gives a file text and the owed ids expected after it, which build on the earlier
  // rounds. r2 is cut inside its element, so only r1 is taken; junk after a whole array still
  // gives r3; text that is not JSON adds nothing.
  const std::vector<std::pair<std::string, std::vector<std::string>>> rounds = {
      {"{\"downloads\":[" + file_announcement("r1").dump() + "," + file_announcement("r2").dump().substr(0, 30),
       {"r1"}},
      {"{\"downloads\":[" + file_announcement("r3").dump() + "]} junk", {"r1", "r3"}},
      {"not json at all", {"r1", "r3"}},
  };
  std::set<std::string> seen;
  for (const auto& [text, owed] : rounds) {
    SCOPED_TRACE(text);
    write(text);
    ASSERT_TRUE(sending::take_in_old_queue(*owed_, path()));
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_EQ(owed_ids(), owed);
    std::set<std::string> now = aside();
    // Every round adds exactly one new name, so an earlier damaged copy is never overwritten.
    ASSERT_EQ(now.size(), seen.size() + 1);
    for (const std::string& n : now)
      if (!seen.count(n)) {
        // The newly kept copy holds the damaged text byte for byte.
        EXPECT_EQ(testing_files::read(dir_ / n), text);
      }
    // Remember this round's names so the next round can find the one it adds.
    seen = now;
  }
}

}  // namespace
