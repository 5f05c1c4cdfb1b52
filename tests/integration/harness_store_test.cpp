// The harness when its store can't write, and at quit: a page whose files the
// store could not keep comes back without being acted on twice, and its files
// are saved once, after a restart or as soon as the store works again; a
// finished file is renamed only once the store has its names; a store of an
// unknown layout is kept aside; a second copy for the same user takes up
// nothing; owed files are fetched only by the sign-in that owed them; and a
// quit ends the process whatever waits for a download slot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "fake_files.h"
#include "fake_service.h"
#include "file_checks.h"
#include "harness_process.h"
#include "owed_checks.h"
#include "base/http_client.h"
#include "store/owed_store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing_files::eventually;
using testing_files::names_in;
using testing_files::names_starting;
using testing_files::read;
using testing_harness::Harness;
using testing_harness::TempDir;

constexpr const char* CURSOR = "c-page";

Json file_announcement(const std::string& id, std::size_t size) {
  return {{"event", "send"}, {"id", id}, {"kind", "file"}, {"transfer", "t-" + id}, {"age", 1},
          {"from", {{"kind", "phone"}, {"name", "Phone"}}},
          {"file", {{"name", id + ".bin"}, {"size", size}}}};
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string bytes_of(const std::string& id, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + id.size() * 7 + id[0]) % 251);
  return bytes;
}

// Another process's hold on a SQLite file: a write transaction left open.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return;
    sqlite3_busy_timeout(db_, 60000);  // a killed writer's log is recovered first
    held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~WriteLock() { release(); }
  bool held() const { return held_; }
  void release() {
    if (db_) sqlite3_close_v2(db_);  // ends the open transaction
    db_ = nullptr;
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

class HarnessStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.listening()); }

  // The service holds the files; a poll without the page's cursor gets the
  // page (again and again while the cursor is not stored), a poll with it an
  // empty page after a short hold. Each file's answer waits while `holding`.
  void serve_page(const std::vector<std::string>& ids, Json extra_events = Json::array()) {
    Json page = std::move(extra_events);
    for (const std::string& id : ids) {
      const std::size_t size = 3000 + id.size() * 101;
      content_[id + ".bin"] = bytes_of(id, size);
      service_.set_handler("GET", "/transfers/t-" + id + "/file", [this, id](const fake::RecordedRequest& r) {
        while (holding_ && fake::client_connected()) std::this_thread::sleep_for(5ms);
        return files_answer(id, r);
      });
      page.push_back(file_announcement(id, size));
    }
    service_.set_handler("GET", "/notifications/wait", [this, page](const fake::RecordedRequest& r) {
      if (r.param("since") != CURSOR) return fake::Answer::json(200, {{"events", page}, {"next", CURSOR}});
      return fake::Answer::json(200, {{"events", Json::array()}, {"next", CURSOR}}).after(100ms);
    });
  }

  fake::Answer files_answer(const std::string& id, const fake::RecordedRequest&) {
    return fake::Answer::text(200, content_.at(id + ".bin"));
  }

  // Signed in with notifications on, saving into <xdg>/Saved.
  void sign_in(const std::string& who = "o") {
    config::Config settings = config::default_config();
    settings.api_url = service_.url();
    settings.access_token = "access-" + who;
    settings.refresh_token = "refresh-" + who;
    settings.save_dir = saved().string();
    settings.open_links = true;
    fs::create_directories(xdg_->path() / "vantrel");
    ASSERT_TRUE(config::save_config_to(settings, xdg_->path() / "vantrel" / "desktop.json"));
  }

  // The harness's handler of `scheme` addresses is a script that writes each
  // address it is given, one a line, to `into`.
  void record_opened(const std::string& scheme, const fs::path& into) {
    const fs::path root = xdg_->path();
    const fs::path recorder = root / ("record-" + scheme);
    std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> '" << into.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    const fs::path apps = root / "harness" / "data" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / (scheme + "-recorder.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/" << scheme << ";\nNoDisplay=true\n";
    const fs::path defaults = root / "mimeapps.list";
    const bool first = !fs::exists(defaults);
    std::ofstream(defaults, std::ios::app) << (first ? "[Default Applications]\n" : "") << "x-scheme-handler/"
                                            << scheme << "=" << scheme << "-recorder.desktop\n";
  }
  // Links the harness opens.
  void record_opened_links() { record_opened("https", opened_links()); }
  fs::path opened_links() const { return xdg_->path() / "opened.txt"; }

  // The harness's browser notes the sign-in pages it is given.
  void record_sign_in_pages() { record_opened("http", sign_in_pages()); }
  fs::path sign_in_pages() const { return xdg_->path() / "sign-in-pages.txt"; }

  // Signs the harness in through its browser, as a user would: the sign-in
  // page's redirect address gets the tokens. True once the command answered.
  bool browser_sign_in(Harness& h, const std::string& who) {
    const std::size_t pages_before = lines_of(sign_in_pages());
    Json answer;
    std::thread command([&] { answer = h.call("sign_in", Json::object()); });
    std::string page;
    const bool opened = eventually([&] {
      std::ifstream in(sign_in_pages());
      std::size_t n = 0;
      for (std::string line; std::getline(in, line);)
        if (++n > pages_before) page = line;
      return !page.empty();
    });
    const auto at = page.find("redirect=");
    if (opened && at != std::string::npos) {
      const std::string redirect = percent_decoded(page.substr(at + 9, page.find('&', at) - at - 9));
      base::HttpClient client;
      base::HttpRequest r;
      r.url = redirect + "?access_token=access-" + who + "&refresh_token=refresh-" + who;
      (void)client.perform(r);
    }
    command.join();
    return opened && at != std::string::npos && answer["ok"] == true;
  }
  fs::path harness_errors() const { return xdg_->path() / "harness-errors.txt"; }

  // Starts the harness while another process holds the store's write lock;
  // lets go once the harness's open gave up and the service answered a few
  // polls, after `meanwhile` checked what happened while it waited. None
  // when that did not come about.
  std::unique_ptr<Harness> start_while_the_store_is_busy(const std::function<void()>& meanwhile) {
    WriteLock lock(state() / store::STORE_FILE_NAME);
    if (!lock.held()) return nullptr;
    auto h = std::make_unique<Harness>(xdg_->path(), testing_child::ChildProcess::Env{}, harness_errors());
    if (h->port() <= 0 ||
        !eventually([&] { return read(harness_errors()).find("can't be written (database is locked)") != std::string::npos; }) ||
        !more_polls(3))
      return nullptr;
    meanwhile();
    return h;
  }

  static std::size_t lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::size_t links_opened() const {
    std::ifstream in(opened_links());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  fs::path saved() const { return xdg_->path() / "Saved"; }
  fs::path state() const { return xdg_->path() / "harness" / "state" / "vantrel"; }
  // Read without load_config, which would take the harness's save under way
  // for a killed one's leftover.
  std::string stored_cursor() const {
    auto settings = base::parse_json_value(read(xdg_->path() / "vantrel" / "desktop.json"));
    if (!settings || !settings->is_object() || !(*settings)["notify_cursor"].is_string()) return "(unreadable)";
    return (*settings)["notify_cursor"].get<std::string>();
  }
  std::set<std::string> owed_ids() const { return testing_owed::owed_download_ids(state()); }

  bool was_saved(const std::string& id) const {
    auto owed = store::OwedStore::open(state());
    if (!owed) return false;
    auto saved = (*owed)->was_saved(id);
    return saved && *saved;
  }

  static Json jobs(Harness& h) { return h.call("send_state", Json::object())["value"]["jobs"]; }

  static bool settled(const Json& list) {
    for (const auto& job : list)
      if (job["state"] == "waiting" || job["state"] == "running") return false;
    return true;
  }

  std::size_t polls() const { return service_.requests_to("/notifications/wait").size(); }

  // Waits for `more` polls after the ones so far.
  bool more_polls(std::size_t more) { return service_.wait_for_requests("/notifications/wait", polls() + more, 120s); }

  // The save folder holds each file once, whole, and nothing else.
  void expect_each_file_once() {
    std::set<std::string> want;
    for (const auto& [name, bytes] : content_) want.insert(name);
    EXPECT_EQ(names_in(saved()), want);
    for (const auto& [name, bytes] : content_) EXPECT_TRUE(read(saved() / name) == bytes) << name;
  }

  // Whether every file the service holds is in the save folder under its name.
  bool all_saved() const {
    std::size_t done = 0;
    for (const auto& name : names_in(saved())) done += content_.count(name);
    return done == content_.size();
  }

  // A run that saves what was left: every file once, nothing owed.
  void expect_all_saved_after_a_start() {
    holding_ = false;
    Harness h(xdg_->path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(eventually([&] { return all_saved() && owed_ids().empty() && settled(jobs(h)); }));
    expect_each_file_once();
    EXPECT_EQ(h.stop(SIGTERM), 0);
  }

  fake::FakeService service_;
  std::unique_ptr<TempDir> xdg_ = std::make_unique<TempDir>();
  std::map<std::string, std::string> content_;
  std::atomic<bool> holding_{true};
};

// The quit cleared the line of waiting downloads under the downloads' lock,
// and a download that had kept part of its file took that lock again as it
// went: the process never ended.
TEST_F(HarnessStore, QuitEndsWhileADownloadThatLostTheServiceWaitsForASlot) {
  sign_in();
  // "p" runs first, breaks off, then finds the service down (503): it keeps
  // its part and waits for the service; four more hold every slot meanwhile.
  serve_page({"p", "s1", "s2", "s3", "s4"});
  std::atomic<int> p_requests{0};
  service_.set_handler("GET", "/transfers/t-p/file", [&](const fake::RecordedRequest&) {
    const std::string& bytes = content_.at("p.bin");
    if (p_requests.fetch_add(1) == 0) return fake::Answer::text(200, bytes).stalled(1000, 0ms);
    if (holding_) return fake::Answer::text(503, "Service Unavailable");
    return fake::Answer::text(200, bytes);
  });
  {
    Harness h(xdg_->path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(service_.wait_for_requests("/transfers/t-p/file", 2, 120s));
    for (const char* s : {"s1", "s2", "s3", "s4"})
      ASSERT_TRUE(service_.wait_for_requests(std::string("/transfers/t-") + s + "/file", 1, 120s)) << s;
    // Polls answered since: "p" is back in line, behind the four.
    ASSERT_TRUE(more_polls(2));
    ASSERT_TRUE(eventually([&] {
      for (const auto& job : jobs(h))
        if (job["label"] == "p.bin from Phone") return job["state"] == "waiting";
      return false;
    }));
    EXPECT_EQ(h.stop_within(SIGTERM, 2min), 0);
  }
  expect_all_saved_after_a_start();
}

// The store refused the page: its downloads ran, its cursor was stored at the
// next poll all the same (the ids counted as known), and an end before they
// finished lost every file of the page.
TEST_F(HarnessStore, APageTheStoreCouldNotKeepIsSavedOnceAfterTheNextStart) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    service_.clear_requests();
    holding_ = true;
    xdg_ = std::make_unique<TempDir>();
    content_.clear();
    sign_in();
    record_opened_links();
    const Json link = {{"event", "send"}, {"id", "l1"}, {"kind", "link"}, {"age", 1},
                       {"url", "https://example.com/page"}, {"from", {{"kind", "phone"}, {"name", "Phone"}}}};
    serve_page({"k1", "k2"}, Json::array({link}));
    // The state folder is a file: no store can be made there.
    fs::create_directories(state().parent_path());
    std::ofstream(state()) << "not a folder";
    {
      Harness h(xdg_->path());
      ASSERT_GT(h.port(), 0);
      ASSERT_TRUE(service_.wait_for_requests("/transfers/t-k1/file", 1, 120s));
      ASSERT_TRUE(eventually([&] { return links_opened() == 1; }));
      // The page came back: its link opens and its files are asked for once,
      // and its cursor waits.
      ASSERT_TRUE(more_polls(2));
      EXPECT_EQ(stored_cursor(), "");
      EXPECT_EQ(service_.requests_to("/transfers/t-k1/file").size(), 1u);
      EXPECT_EQ(links_opened(), 1u);
      EXPECT_EQ(h.stop_within(signal, 2min), signal == SIGKILL ? 128 + SIGKILL : 0);
    }
    fs::remove(state());
    expect_all_saved_after_a_start();
    EXPECT_EQ(stored_cursor(), CURSOR);
  }
}

// While the store could not write, a finished file was renamed anyway and its
// row stayed: the next start saved it again as "d (1).bin".
TEST_F(HarnessStore, AFileFinishedWhileTheStoreIsLockedIsSavedOnceAfterAKill) {
  sign_in();
  serve_page({"d"});
  const fs::path errors = xdg_->path() / "harness-errors.txt";
  {
    Harness h(xdg_->path(), {}, errors);
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(service_.wait_for_requests("/transfers/t-d/file", 1, 120s));
    ASSERT_TRUE(eventually([&] { return owed_ids() == std::set<std::string>{"d"}; }));
    WriteLock lock(state() / store::STORE_FILE_NAME);
    ASSERT_TRUE(lock.held());
    holding_ = false;
    // The store refused the file's names, and said so once: the whole file
    // waits under its temporary name.
    ASSERT_TRUE(eventually([&] {
      return read(errors).find("can't be written (database is locked)") != std::string::npos ||
             names_in(saved()).count("d.bin");
    }));
    const fs::path part = saved() / ".d.bin.d.vantrel-part";
    std::error_code ec;
    EXPECT_EQ(fs::file_size(part, ec), content_["d.bin"].size());
    EXPECT_EQ(names_in(saved()), std::set<std::string>{".d.bin.d.vantrel-part"});
    EXPECT_EQ(h.stop_within(SIGKILL, 2min), 128 + SIGKILL);
  }
  expect_all_saved_after_a_start();
}

// A failed open was never tried again in the run: the file was renamed
// without the store, and the store never learnt it was saved.
TEST_F(HarnessStore, AStoreThatWorksAgainNeedsNoRestart) {
  sign_in();
  holding_ = false;
  serve_page({"r"});
  fs::create_directories(state().parent_path());
  std::ofstream(state()) << "not a folder";
  Harness h(xdg_->path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(service_.wait_for_requests("/transfers/t-r/file", 1, 120s));
  ASSERT_TRUE(more_polls(2));
  EXPECT_EQ(names_in(saved()), std::set<std::string>{".r.bin.r.vantrel-part"});
  EXPECT_EQ(stored_cursor(), "");

  fs::remove(state());
  ASSERT_TRUE(eventually([&] { return names_in(saved()).count("r.bin") && settled(jobs(h)); }));
  ASSERT_TRUE(eventually([&] { return was_saved("r") && stored_cursor() == CURSOR; }))
      << "saved " << was_saved("r") << ", cursor " << stored_cursor() << ", store "
      << (store::OwedStore::open(state()) ? "opens" : store::OwedStore::open(state()).error());
  EXPECT_TRUE(owed_ids().empty());
  expect_each_file_once();
  EXPECT_EQ(service_.requests_to("/transfers/t-r/file").size(), 1u);
  EXPECT_EQ(h.stop(SIGTERM), 0);
}

// A store whose table lacks a column was neither used nor kept aside: every
// start ran without a store.
TEST_F(HarnessStore, AStoreOfAnUnknownLayoutIsKeptAsideAndAFreshOneUsed) {
  sign_in();
  holding_ = false;
  serve_page({"f"});
  fs::create_directories(state());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((state() / store::STORE_FILE_NAME).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE downloads(seq INTEGER PRIMARY KEY, id TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  Harness h(xdg_->path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(eventually([&] { return names_in(saved()).count("f.bin") && settled(jobs(h)); }));
  ASSERT_TRUE(eventually([&] { return was_saved("f") && stored_cursor() == CURSOR; }));
  EXPECT_EQ(names_starting(state(), std::string(store::STORE_FILE_NAME) + ".foreign-").size(), 1u);
  expect_each_file_once();
  EXPECT_EQ(h.stop(SIGTERM), 0);
}

// Two copies for one user (two sessions, two buses) shared the state folder:
// the second took up the downloads the first was running.
TEST_F(HarnessStore, ASecondCopyForTheSameUserEndsAndTakesUpNothing) {
  sign_in();
  serve_page({"a1", "a2", "a3", "a4", "a5", "a6"});
  {
    Harness first(xdg_->path());
    ASSERT_GT(first.port(), 0);
    ASSERT_TRUE(eventually([&] { return owed_ids().size() == 6; }));
    const fs::path errors = xdg_->path() / "second-errors.txt";
    {
      Harness second(xdg_->path(), {}, errors);
      EXPECT_EQ(second.port(), 0);
      EXPECT_EQ(second.ended(), 1);
    }
    // It says so, naming the running copy's process id.
    EXPECT_NE(read(errors).find("Vantrel is already running in another session. It runs as process " +
                                std::to_string(first.pid())),
              std::string::npos)
        << read(errors);
    holding_ = false;
    ASSERT_TRUE(eventually([&] { return all_saved() && owed_ids().empty() && settled(jobs(first)); }));
    EXPECT_EQ(first.stop(SIGTERM), 0);
  }
  expect_each_file_once();
  for (int n = 1; n <= 6; ++n)
    EXPECT_EQ(service_.requests_to("/transfers/t-a" + std::to_string(n) + "/file").size(), 1u) << n;
}

// A kill between the sign-out of one account and the sign-in of another left
// the first account's rows: the next start fetched them with the second's
// token.
TEST_F(HarnessStore, FilesOwedToOneAccountAreNeverFetchedWithAnothersToken) {
  sign_in("a");
  serve_page({"x1", "x2", "x3"});
  {
    Harness h(xdg_->path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(eventually([&] { return owed_ids().size() == 3; }));
    EXPECT_EQ(h.stop_within(SIGKILL, 2min), 128 + SIGKILL);
  }
  // Signed in as someone else, whose service has nothing for this computer.
  sign_in("b");
  holding_ = false;
  service_.set_handler("GET", "/notifications/wait", [](const fake::RecordedRequest&) {
    return fake::Answer::json(200, {{"events", Json::array()}, {"next", CURSOR}}).after(100ms);
  });
  service_.clear_requests();
  Harness h(xdg_->path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(more_polls(3));
  ASSERT_TRUE(eventually([&] { return owed_ids().empty(); }));
  for (const auto& r : service_.requests()) {
    if (r.path.rfind("/transfers/t-", 0) != 0) continue;
    EXPECT_NE(r.header("Authorization"), "Bearer access-b") << r.path;
  }
  EXPECT_TRUE(names_in(saved()).empty());
  EXPECT_EQ(h.stop(SIGTERM), 0);
}

// Four files downloading and a fifth waiting for a slot when the user signed
// in again (the same account or not: the program can't tell): the fifth was
// ended as sent to another account, and the page the service sent again to
// the new sign-in was ignored as routed before. Nothing saved it.
TEST_F(HarnessStore, FilesWaitingOrRunningWhenTheUserSignsInAgainAreSavedOnce) {
  for (const bool sign_out_first : {true, false}) {
    SCOPED_TRACE(sign_out_first ? "signed out, then in" : "signed in over the running sign-in");
    service_.clear_requests();
    holding_ = true;
    xdg_ = std::make_unique<TempDir>();
    content_.clear();
    sign_in("a");
    record_sign_in_pages();
    serve_page({"s1", "s2", "s3", "s4", "w5"});
    Harness h(xdg_->path());
    ASSERT_GT(h.port(), 0);
    for (const char* id : {"s1", "s2", "s3", "s4"})
      ASSERT_TRUE(service_.wait_for_requests(std::string("/transfers/t-") + id + "/file", 1, 120s)) << id;
    ASSERT_TRUE(eventually([&] {
      for (const auto& job : jobs(h))
        if (job["label"] == "w5.bin from Phone") return job["state"] == "waiting";
      return false;
    }));

    if (sign_out_first) {
      ASSERT_EQ(h.call("sign_out", Json::object())["ok"], true);
    }
    const std::size_t polls_before = polls();
    ASSERT_TRUE(browser_sign_in(h, "b"));
    // The new sign-in polls without a cursor and gets the page again.
    ASSERT_TRUE(service_.wait_for_requests("/notifications/wait", polls_before + 2, 120s));
    holding_ = false;
    ASSERT_TRUE(eventually([&] { return all_saved() && owed_ids().empty() && settled(jobs(h)); }));
    expect_each_file_once();
    for (const auto& job : jobs(h)) EXPECT_EQ(job["state"], "done") << job.dump();
    const auto waiting = service_.requests_to("/transfers/t-w5/file");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].header("Authorization"), "Bearer access-b");
    EXPECT_EQ(h.stop(SIGTERM), 0);
  }
}

// Another process held the store's write lock from before the start until
// after the service's first answer: the take-up of the last run's files had
// run once, found the store busy, and never came back in the run.
TEST_F(HarnessStore, OwedFilesOfTheLastRunComeOnceTheStoreIsFreeWithinTheRun) {
  sign_in();
  serve_page({"o1", "o2", "o3"});
  {
    Harness h(xdg_->path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(eventually([&] { return owed_ids().size() == 3 && stored_cursor() == CURSOR; }));
    // Every request of this run is in before the kill, not counted as the next run's.
    for (const char* id : {"o1", "o2", "o3"})
      ASSERT_TRUE(service_.wait_for_requests(std::string("/transfers/t-") + id + "/file", 1, 120s)) << id;
    EXPECT_EQ(h.stop_within(SIGKILL, 2min), 128 + SIGKILL);
  }
  holding_ = false;
  service_.clear_requests();
  auto h_started = start_while_the_store_is_busy([&] {
    for (const char* id : {"o1", "o2", "o3"})
      EXPECT_TRUE(service_.requests_to(std::string("/transfers/t-") + id + "/file").empty()) << id;
  });
  ASSERT_TRUE(h_started);
  Harness& h = *h_started;
  ASSERT_TRUE(eventually([&] { return all_saved() && owed_ids().empty() && settled(jobs(h)); }));
  expect_each_file_once();
  for (const char* id : {"o1", "o2", "o3"})
    EXPECT_EQ(service_.requests_to(std::string("/transfers/t-") + id + "/file").size(), 1u) << id;
  EXPECT_EQ(h.stop(SIGTERM), 0);
}

// A kill right after the rename left a row that names the saved file; the
// next start found the store busy, and once it was free the row was fetched
// again as a download and saved as "d (1).bin".
TEST_F(HarnessStore, ARenamedFileIsCompletedWithoutARequestWhenTheStoreWasBusyAtStart) {
  sign_in();
  serve_page({"d"});
  {
    Harness h(xdg_->path(), {{"VANTREL_HARNESS_KILL_AT", "download renamed"}});
    ASSERT_GT(h.port(), 0);
    // The file comes once the page's cursor is stored: nothing sends it again.
    ASSERT_TRUE(eventually([&] { return stored_cursor() == CURSOR; }));
    holding_ = false;
    ASSERT_EQ(h.ended(), 128 + SIGKILL);
  }
  ASSERT_EQ(names_in(saved()), std::set<std::string>{"d.bin"});
  ASSERT_EQ(owed_ids(), std::set<std::string>{"d"});
  service_.clear_requests();
  auto h_started = start_while_the_store_is_busy([] {});
  ASSERT_TRUE(h_started);
  Harness& h = *h_started;
  ASSERT_TRUE(eventually([&] { return owed_ids().empty() && was_saved("d"); })) << read(harness_errors());
  expect_each_file_once();
  EXPECT_TRUE(service_.requests_to("/transfers/t-d/file").empty());
  // Listed as saved, as the done toast says.
  const Json received = h.call("send_state", Json::object())["value"]["received"];
  ASSERT_EQ(received.size(), 1u) << received.dump();
  EXPECT_EQ(received[0]["id"], "d");
  EXPECT_EQ(received[0]["path"], (saved() / "d.bin").string());
  EXPECT_EQ(h.stop(SIGTERM), 0);
}

}  // namespace
