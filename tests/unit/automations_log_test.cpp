// The activity log: its strict reader, its limit, and a file that always ends
// up equal to the log in memory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "automations/activity_log.h"
#include "automations/automations.h"
#include "base/atomic_file.h"
#include "base/utf8.h"

namespace {

using automations::LogEntry;

class ActivityLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX and creates a private folder for each test.
    char tmpl[] = "/tmp/vantrel-log-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    std::filesystem::create_directories(dir_ / "vantrel");
    state_ = std::make_shared<state::AppState>(config::default_config());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path file() const { return dir_ / "vantrel" / "automations-log.json"; }
  std::string file_text() const {
    auto r = base::read_file(file());
    return r ? *r : std::string("<none>");
  }
  std::vector<LogEntry> memory() {
    auto r = state_->automations_runtime.lock();
    return automations::collect_log_entries(*r);
  }
  // n becomes the entry's time, and every other field is fixed.
  static LogEntry entry(std::uint64_t n) {
    return LogEntry{n, "Auto", "action", "notify", "d", true, "Shown", false};
  }

  std::filesystem::path dir_;
  state::StatePtr state_;
};

TEST_F(ActivityLog, TheSixtyFirstEntryPushesOutTheOldest) {
  // The limit is 60 and the newest comes first, so after 61 appends the front is 61, the back is
  // 2, and entry 1 is gone.
  for (std::uint64_t i = 1; i <= 61; ++i) automations::append_log(*state_, entry(i));
  auto log = memory();
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log.front().time, 61u);
  EXPECT_EQ(log.back().time, 2u);
  EXPECT_EQ(file_text(), automations::serialize_log(log));
  // The file keeps the field order time, automation, kind, what, detail, ok, message.
  EXPECT_EQ(file_text().substr(0, 100),
            R"([{"time":61,"automation":"Auto","kind":"action","what":"notify","detail":"d","ok":true,"message":"Sh)");
}

TEST_F(ActivityLog, AMalformedFileReadsEmptyAndIsReplacedByTheNextEntry) {
  // Not a list, a missing ok, a negative time, a fractional time, a repeated key, and text that
  // isn't JSON all make the whole file read as empty.
  const char* broken[] = {
      R"({"not":"a list"})",
      R"([{"time":1,"automation":"","kind":"trigger","what":"idle","detail":"","message":""}])",  // no ok
      R"([{"time":-1,"automation":"","kind":"trigger","what":"idle","detail":"","ok":true,"message":""}])",
      R"([{"time":1.5,"automation":"","kind":"trigger","what":"idle","detail":"","ok":true,"message":""}])",
      R"([{"time":1,"time":2,"automation":"","kind":"t","what":"i","detail":"","ok":true,"message":""}])",
      "not json",
  };
  for (const char* text : broken) {
    ASSERT_TRUE(base::write_file_atomic(file(), text).ok());
    // A fresh state reads the file again.
    state_ = std::make_shared<state::AppState>(config::default_config());
    EXPECT_TRUE(memory().empty()) << text;
    EXPECT_EQ(file_text(), text);  // untouched until the next write
    automations::append_log(*state_, entry(9));
    // The next append replaces the broken file with the new entry alone.
    EXPECT_EQ(file_text(), automations::serialize_log({entry(9)})) << text;
  }
}

TEST_F(ActivityLog, LenientFormsAreReadAndWrittenBackInTheOneForm) {
  // Objects with fields in any order or with extra fields are read, and so are positional arrays.
  // One "true" string in place of a boolean empties the whole log.
  ASSERT_TRUE(base::write_file_atomic(
                  file(),
                  R"([{"message":"m","ok":false,"detail":"","what":"idle","kind":"trigger","automation":"","time":3,"extra":1},)"
                  R"([2,"A","action","notify","","true" ,"x"]])")
                  .ok());
  EXPECT_TRUE(memory().empty());  // the second entry's "ok" is a string
  ASSERT_TRUE(base::write_file_atomic(
                  file(),
                  R"([{"message":"m","ok":false,"detail":"","what":"idle","kind":"trigger","automation":"","time":3,"extra":1},)"
                  R"([2,"A","action","notify","",true,"x"]])")
                  .ok());
  state_ = std::make_shared<state::AppState>(config::default_config());
  auto log = memory();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (LogEntry{3, "", "trigger", "idle", "", false, "m", false}));
  EXPECT_EQ(log[1], (LogEntry{2, "A", "action", "notify", "", true, "x", false}));
  automations::append_log(*state_, entry(4));
  // The rewrite uses the single object form and drops unknown fields such as "extra".
  EXPECT_EQ(file_text().find("extra"), std::string::npos);
  EXPECT_EQ(automations::parse_log(file_text())->size(), 3u);
}

// Appends from several threads write after releasing the lock; the file must
// still end with the newest log, never an older snapshot.
TEST_F(ActivityLog, ConcurrentAppendsLeaveTheFileEqualToTheLog) {
  std::vector<std::thread> threads;
  // 8 threads × 25 appends = 200 entries. The log keeps 60, and the file must match the final log,
  // not whichever write finished last.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) automations::append_log(*state_, entry(t * 100 + i));
    });
  for (auto& t : threads) t.join();
  auto log = memory();
  EXPECT_EQ(log.size(), 60u);
  EXPECT_EQ(file_text(), automations::serialize_log(log));
}

TEST_F(ActivityLog, ClearingDeletesTheFileAndALongFileIsShownWhole) {
  std::vector<LogEntry> seventy;
  for (std::uint64_t i = 70; i >= 1; --i) seventy.push_back(entry(i));
  ASSERT_TRUE(base::write_file_atomic(file(), automations::serialize_log(seventy)).ok());
  // A longer file is read whole, 70 entries. The limit applies only on the next append, which
  // trims the log to 60.
  EXPECT_EQ(memory().size(), 70u);
  automations::append_log(*state_, entry(71));
  EXPECT_EQ(memory().size(), 60u);

  // Clearing empties memory and removes the file, and the next append writes a file holding only
  // the new entry.
  automations::clear_automation_log(state_);
  EXPECT_TRUE(memory().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
  automations::append_log(*state_, entry(1));
  EXPECT_EQ(file_text(), automations::serialize_log({entry(1)}));
}

// Outside texts of a megabyte each are cut before they reach the log: the
// file stays small however many such entries come.
TEST_F(ActivityLog, OutsideTextsAreCutToASaneLength) {
  const std::string huge(1 << 20, 'x');
  for (std::uint64_t i = 1; i <= 12; ++i)
    automations::append_log(*state_, LogEntry{i, huge, "action", huge, huge, false, huge, false});
  auto log = memory();
  ASSERT_EQ(log.size(), 12u);
  // Each 1 MiB text is cut to LOG_TEXT_CHARS characters followed by U+2026.
  const std::string cut = std::string(automations::LOG_TEXT_CHARS, 'x') + "\u2026";
  for (const auto& e : log) {
    EXPECT_EQ(e.automation, cut);
    EXPECT_EQ(e.what, cut);
    EXPECT_EQ(e.detail, cut);
    EXPECT_EQ(e.message, cut);
  }
  // The bound allows 12 entries × 4 cut texts × (limit + 8 bytes) plus 120 bytes per entry for the
  // rest.
  EXPECT_LT(file_text().size(), 12u * 4 * (automations::LOG_TEXT_CHARS + 8) + 12u * 120);
  // A text at the limit is kept whole.
  const std::string whole(automations::LOG_TEXT_CHARS, 'y');
  automations::append_log(*state_, LogEntry{13, "A", "action", whole, "", true, whole, false});
  EXPECT_EQ(memory().front().what, whole);
  EXPECT_EQ(memory().front().message, whole);
}

// The log file is read as the settings are: a regular file of bounded size,
// never a blocking open. Anything else reads as an empty log.
TEST_F(ActivityLog, OnlyABoundedRegularFileIsRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"too large", [](const std::filesystem::path& p) {
         std::string big = automations::serialize_log({entry(1)});
         big.insert(big.size() - 1, std::string(automations::LOG_FILE_LIMIT, ' '));
         ASSERT_TRUE(base::write_file_atomic(p, big).ok());
       }},
      {"endless device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    c.make(file());
    state_ = std::make_shared<state::AppState>(config::default_config());
    // Reading on another thread with a 5-second wait catches a read that blocks.
    auto loaded = std::async(std::launch::async, [&] { return memory(); });
    bool returned = loaded.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the read blocked";
    if (!returned) {
      // Lets a reader stuck in open() go on.
      int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(loaded.get().empty());
  }
}

TEST_F(ActivityLog, AMissingFolderKeepsEntriesInMemoryUntilItIsBack) {
  std::filesystem::remove_all(dir_ / "vantrel");
  // With the folder gone the entry stays in memory only. The next append after the folder returns
  // writes both entries, newest first.
  automations::append_log(*state_, entry(1));
  EXPECT_FALSE(std::filesystem::exists(file()));
  std::filesystem::create_directories(dir_ / "vantrel");
  automations::append_log(*state_, entry(2));
  EXPECT_EQ(file_text(), automations::serialize_log({entry(2), entry(1)}));
}

}  // namespace
