// The program's one store: an open that failed is tried again on its
// back-off, trouble writing is said once per episode and told the user once
// per run, and one copy of the program per user holds the state folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "file_checks.h"
#include "owed_checks.h"
#include "store/state_folder_lock.h"
#include "store/program_store.h"
#include "unit/refused_threads.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::OwedStore;

// Another process that takes the lock of a state folder, as another copy of
// the program would, and holds it until it is let go.
class OtherCopy {
 public:
  explicit OtherCopy(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string file = (folder / store::INSTANCE_LOCK_FILE_NAME).string();
    int ready[2], release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char took = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &took, 1);
      char end;
      (void)!::read(release[0], &end, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char took = 'n';
    // Waits for the child's answer; an end without one is a "no".
    holds_ = pid_ > 0 && ::read(ready[0], &took, 1) == 1 && took == 'y';
    ::close(ready[0]);
  }
  ~OtherCopy() { let_go(); }
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;

  bool holds() const { return holds_; }
  pid_t pid() const { return pid_; }

  // Ends the child, and with it its lock.
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holds_ = false;
};

// The state of one of this process's threads, as /proc tells it ('R', 'S', ...).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

class ProgramStoreTest : public ::testing::Test {
 protected:
  ProgramStoreTest() { point_here(); }
  ~ProgramStoreTest() override {
    store::on_store_trouble(nullptr);
    store::point_owed_store_at(std::nullopt);
  }

  // A statement waits this long for another connection's write.
  static constexpr std::chrono::milliseconds BUSY_WAIT{50};

  void point_here() {
    store::point_owed_store_at(folder_, BUSY_WAIT, [this] { return now_; });
  }

  testing_files::TempDir root_{"vantrel-program-store"};
  fs::path folder_ = root_.path() / "state" / "vantrel";
  fs::path file_ = folder_ / store::STORE_FILE_NAME;
  std::chrono::steady_clock::time_point now_{};
};

// A store that failed once at start-up must not stay off for the whole run,
// and a store that can't be opened must not be tried on every call.
TEST_F(ProgramStoreTest, AnOpenThatFailedIsTriedAgainOnItsBackOffOnceTheCauseIsGone) {
  struct Cause {
    const char* what;
    fs::path in_the_way;
    bool is_folder;
  };
  const std::vector<Cause> causes = {
      {"the state folder is a regular file", folder_, false},
      {"the store file is a folder", file_, true},
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_.path() / "state");
    now_ = {};
    point_here();
    auto block = [&] {
      fs::create_directories(c.is_folder ? c.in_the_way : c.in_the_way.parent_path());
      if (!c.is_folder) std::ofstream(c.in_the_way) << "not a folder\n";
    };
    block();
    testing_owed::StderrCapture err;
    auto first = store::owed_store();
    ASSERT_FALSE(first.ok());
    // Each wait is twice the one before, up to 30 s. A call before it has
    // passed gives the failure without touching the disk, so the cause gone
    // just then stays gone.
    for (auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
      SCOPED_TRACE(std::to_string(wait.count()) + " s");
      now_ += wait - 1ms;
      fs::remove_all(c.in_the_way);
      auto early = store::owed_store();
      ASSERT_FALSE(early.ok());
      EXPECT_EQ(early.error(), first.error());
      EXPECT_FALSE(fs::exists(c.in_the_way));
      block();
      now_ += 1ms;
      EXPECT_FALSE(store::owed_store().ok());
    }
    now_ += 30s;
    fs::remove_all(c.in_the_way);
    auto opened = store::owed_store();
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE((*opened)->put_report({"k", "", "{}", 0}));
    EXPECT_EQ(err.lines_with(file_.string() + " can't be written").size(), 1u);
    EXPECT_EQ(err.lines_with(file_.string() + " works again").size(), 1u);
  }
}

// Every write of the program's store tells whether it can write; the user is
// told once per run, standard error once per episode.
TEST_F(ProgramStoreTest, WritesRefusedWhileAnotherCopyWritesAreSaidOncePerEpisodeAndToldOnce) {
  std::mutex telling;
  std::vector<std::string> told;
  std::vector<std::thread::id> tellers;
  store::on_store_trouble([&](const std::string& text) {
    std::lock_guard<std::mutex> l(telling);
    told.push_back(text);
    tellers.push_back(std::this_thread::get_id());
  });
  auto owed = store::owed_store();
  ASSERT_TRUE(owed.ok()) << owed.error();
  OwedStore& s = **owed;
  auto status_of = [](const auto& result) {
    return result.ok() ? base::Status::success() : base::Status(base::error(result.error()));
  };
  struct Write {
    const char* what;
    std::function<base::Status(OwedStore&)> run;
  };
  const std::vector<Write> writes = {
      {"put_report", [](OwedStore& o) { return o.put_report({"r", "", "{}", 0}); }},
      {"remove_report", [](OwedStore& o) { return o.remove_report("r"); }},
      {"add_downloads", [&](OwedStore& o) { return status_of(o.add_downloads({{"d", "{}", "", "", "", "a"}})); }},
      {"set_download_names", [](OwedStore& o) { return o.set_download_names({"d", "{}", "/t", "/f", "i", "a"}); }},
      {"download_saved", [](OwedStore& o) { return o.download_saved("d", 1000); }},
      {"remove_download", [](OwedStore& o) { return o.remove_download("e"); }},
  };
  testing_owed::StoreFile other(file_);
  testing_owed::StderrCapture err;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(writes[i].what);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
    EXPECT_FALSE(writes[i].run(s).ok());
    EXPECT_FALSE(writes[i].run(s).ok());
    const auto failing = err.lines_with(file_.string() + " can't be written (database is locked)");
    EXPECT_EQ(failing.size(), i + 1);
    ASSERT_EQ(other.exec("COMMIT"), "");
    EXPECT_TRUE(writes[i].run(s).ok());
    EXPECT_EQ(err.lines_with(file_.string() + " works again").size(), i + 1);
  }
  // Told off the writing thread, which may hold locks of its own.
  ASSERT_TRUE(testing_wait::eventually([&] {
    std::lock_guard<std::mutex> l(telling);
    return !told.empty();
  }));
  std::lock_guard<std::mutex> l(telling);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(file_.string()), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("database is locked"), std::string::npos) << told[0];
  EXPECT_NE(tellers[0], std::this_thread::get_id());
}

// Two login sessions of one user share the state folder: only one copy may
// take up what the store owes.
TEST_F(ProgramStoreTest, OneCopyPerUserHoldsTheStateFolder) {
  OtherCopy other(folder_);
  ASSERT_TRUE(other.holds());
  const store::Holding refused = store::hold_state_folder(folder_);
  EXPECT_FALSE(refused.held);
  EXPECT_EQ(refused.other_pid, other.pid());
  EXPECT_EQ(refused.error, "");
  auto s = store::owed_store();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "it is in use by another copy of Vantrel (process " + std::to_string(other.pid()) + ")");
  EXPECT_FALSE(fs::exists(file_));

  other.let_go();
  now_ += 1s;
  s = store::owed_store();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(store::hold_state_folder().held);
  // Held for the rest of the process.
  EXPECT_FALSE(OtherCopy(folder_).holds());

  const fs::path not_a_folder = root_.path() / "plain";
  std::ofstream(not_a_folder) << "x";
  const store::Holding unusable = store::hold_state_folder(not_a_folder);
  EXPECT_FALSE(unusable.held);
  EXPECT_NE(unusable.error.find(not_a_folder.string()), std::string::npos) << unusable.error;
}

// Work the store owes was taken up at start only: a store that opened or
// wrote again later was never taken up in the run. It is now, each time, and
// nothing needs to write for it to be noticed.
TEST_F(ProgramStoreTest, WhatWaitsForTheStoreIsTakenUpWheneverItOpensOrWorksAgain) {
  store::point_owed_store_at(folder_, BUSY_WAIT);  // the real clock: a thread of the store's retries
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "not a folder\n";
  std::atomic<int> take_ups{0};
  store::when_store_ready([&] { ++take_ups; });
  ASSERT_TRUE(testing_wait::eventually([] { return !store::owed_store().ok(); }));
  EXPECT_EQ(take_ups, 0);

  fs::remove(folder_);
  ASSERT_TRUE(testing_wait::eventually([&] { return take_ups == 1; }));
  auto owed = store::owed_store();
  ASSERT_TRUE(owed.ok()) << owed.error();

  testing_owed::StoreFile other(file_);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  EXPECT_FALSE((*owed)->remove_report("r").ok());
  ASSERT_EQ(other.exec("COMMIT"), "");
  // Nothing else writes: the store's own retry finds it working.
  ASSERT_TRUE(testing_wait::eventually([&] { return take_ups == 2; }));

  // Asked for while it is open: taken up at once.
  std::atomic<bool> late{false};
  store::when_store_ready([&] { late = true; });
  EXPECT_TRUE(testing_wait::eventually([&] { return late.load(); }));
}

// The thread that retries a failing store could not be started: the
// system's refusal escaped from the failed call as an exception. Now the call
// fails quietly, and the next failure noted once threads can be made starts
// the thread, which brings the store back with nothing else calling it.
TEST_F(ProgramStoreTest, AStoreRetryThatCantStartAThreadFailsQuietlyAndStartsAtTheNextFailure) {
  // Read by the retry thread while the test moves it on.
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
  store::point_owed_store_at(folder_, BUSY_WAIT, [now] { return now->load(); });
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "not a folder\n";
  testing_owed::StderrCapture err;
  ASSERT_FALSE(store::owed_store().ok());
  std::atomic<int> take_ups{0};
  {
    refused_threads::Refusing refusing;
    const int refused_before = refused_threads::refused;
    store::when_store_ready([&] { ++take_ups; });
    EXPECT_GT(refused_threads::refused, refused_before);
  }
  EXPECT_EQ(err.lines_with("the store can't be watched").size(), 1u);

  // The next failure, once the back-off has passed.
  now->store(now->load() + store::STORE_RETRY_FIRST);
  ASSERT_FALSE(store::owed_store().ok());
  fs::remove(folder_);
  now->store(now->load() + std::chrono::hours(1));
  EXPECT_TRUE(testing_wait::eventually([&] { return take_ups == 1; }));
  EXPECT_EQ(err.lines_with(file_.string() + " works again").size(), 1u);
}

// An open that met another process's write lock waited its statements'
// whole busy wait, and every caller waited behind it. Now the open waits only
// briefly and fails, to be tried again, and so do the callers behind it.
TEST_F(ProgramStoreTest, AnOpenWaitsOnlyBrieflyForAnotherProcesssLock) {
  ASSERT_TRUE(OwedStore::open(folder_).ok());
  store::point_owed_store_at(folder_, std::chrono::hours(24));
  testing_owed::StoreFile other(file_);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  std::atomic<pid_t> opener{0};
  std::atomic<bool> opener_done{false};
  std::thread opening([&] {
    opener = ::gettid();
    (void)store::owed_store();
    opener_done = true;
  });
  // Another caller meanwhile waits for that open, not for a day.
  ASSERT_TRUE(testing_wait::eventually([&] { return opener_done || (opener != 0 && thread_state(opener) == 'S'); }));
  auto meanwhile = store::owed_store();
  opening.join();
  ASSERT_FALSE(meanwhile.ok());
  EXPECT_NE(meanwhile.error().find("database is locked"), std::string::npos) << meanwhile.error();
  ASSERT_EQ(other.exec("COMMIT"), "");
  EXPECT_TRUE(testing_wait::eventually([] { return store::owed_store().ok(); }));
}

}  // namespace
