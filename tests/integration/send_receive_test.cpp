// Receiving files from the fake service: resume after breaks, every way a
// download can fail (each leaves no partial file and no item), free names that
// never replace a file, one download per id, and the quit.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "eventually.h"
#include "base/utf8.h"
#include "fake_files.h"
#include "fake_service.h"
#include "owed_checks.h"
#include "send/download_queue.h"
#include "send/receive.h"
#include "send/received.h"
#include "service/service_request.h"
#include "service/sign_in_digest.h"
#include "store/program_store.h"
#include "receive_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::FileFault;

std::string content_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

class ReceiveTest : public send_test::SendFixture {
 protected:
  void SetUp() override {
    SendFixture::SetUp();
    ASSERT_TRUE(service_.listening());
    auto settings = config::default_config();
    settings.api_url = service_.url() + "/";
    settings.access_token = "access-1";
    settings.refresh_token = "refresh-1";
    state_->config.set(settings);
    downloads_ = dir_ / "Downloads";
    sending::set_receive_options(options());
  }

  // Waits between attempts are recorded, not waited; a stalled download ends
  // after a second.
  sending::ReceiveOptions options() {
    sending::ReceiveOptions o;
    o.sleep = [this](std::chrono::seconds d) {
      std::lock_guard<std::mutex> l(mutex_);
      waits_.push_back(static_cast<int>(d.count()));
    };
    o.stall_time = 1s;
    return o;
  }

  // For a test whose fake service holds a request until the test lets it go:
  // however slow the test's thread, the download doesn't give up meanwhile.
  void hold_requests_as_long_as_needed() {
    sending::ReceiveOptions o = options();
    o.stall_time = 1h;
    sending::set_receive_options(o);
  }
  void TearDown() override {
    sending::set_receive_options({});
    SendFixture::TearDown();
  }

  base::Json announcement(const std::string& id, const std::string& transfer,
                          const std::string& name, std::optional<std::uint64_t> size) {
    base::Json a = {{"event", "send"}, {"id", id}, {"kind", "file"}, {"transfer", transfer},
                    {"from", {{"kind", "phone"}, {"name", "Phone"}}}, {"age", 3}};
    a["file"] = {{"name", name}};
    if (size) a["file"]["size"] = *size;
    return a;
  }

  // Runs one whole download on this thread.
  void receive(const base::Json& a) {
    sending::ReceivedItem item;
    item.id = *sending::announcement_id(a);
    item.kind = "file";
    item.from = sending::sender_label(a);
    sending::receive_file_task(item, a, state_);
  }

  // The names in the save folder.
  std::set<std::string> files() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads_, ec)) out.insert(e.path().filename().string());
    return out;
  }

  std::vector<sending::TransferJob> jobs() { return state_->jobs.copy(); }

  // The ids of the downloads the store owes.
  std::set<std::string> queued() {
    auto owed = store::owed_store();
    if (!owed) return {"(no store)"};
    const auto ids = testing_owed::download_ids(**owed);
    return {ids.begin(), ids.end()};
  }

  std::vector<int> waits() {
    std::lock_guard<std::mutex> l(mutex_);
    return waits_;
  }

  fake::FakeService service_;
  fake::FakeFiles files_{service_};
  fs::path downloads_;

 private:
  std::mutex mutex_;
  std::vector<int> waits_;
};

TEST_F(ReceiveTest, SavesTheFileAndReportsIt) {
  const std::string body = content_of(5000, 'a');
  files_.add("t-1", body);
  receive(announcement("42", "t-1", "  report.pdf ", body.size()));

  EXPECT_EQ(files(), std::set<std::string>{"report.pdf"});
  EXPECT_EQ(*base::read_file(downloads_ / "report.pdf"), body);
  auto list = received();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "report.pdf");
  EXPECT_EQ(list[0].path, (downloads_ / "report.pdf").string());
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].state, "done");
  EXPECT_EQ(jobs()[0].dir, "down");
  EXPECT_EQ(jobs()[0].label, "report.pdf from Phone");
  EXPECT_EQ(jobs()[0].done, 5000u);

  auto n = last_notice();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "report.pdf");
  EXPECT_EQ(n->body, "From Phone \u00B7 4 KB \u00B7 saved in Downloads");
  EXPECT_EQ(n->buttons.size(), 2u);
  EXPECT_EQ(click_last("a1")->kind, notify::ToastCommand::Kind::ShowInFolder);
  EXPECT_EQ(click_last("default")->text, (downloads_ / "report.pdf").string());
  auto get = service_.requests_to("/transfers/t-1/file");
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].header("Authorization"), "Bearer access-1");
  EXPECT_FALSE(get[0].header("Range"));
}

TEST_F(ReceiveTest, BreakResumesWithRangeAndIsByteIdentical) {
  const std::string body = content_of(3 * 1024 * 1024 + 17, 'q');
  files_.add("t/2 x", body);
  files_.add_fault("t/2 x", FileFault::break_after(1000));
  receive(announcement("7", "t/2 x", "big.bin", body.size()));

  EXPECT_EQ(files(), std::set<std::string>{"big.bin"});
  EXPECT_EQ(*base::read_file(downloads_ / "big.bin"), body);
  auto gets = service_.requests_to(fake::FakeFiles::file_path("t/2 x"));
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].header("Range"), "bytes=1000-");
  EXPECT_EQ(waits(), std::vector<int>{2});
  // The progress toast came first, with the same tag as the done toast.
  auto shown = notices();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].notice.title, "Receiving big.bin");
  EXPECT_EQ(shown[0].notice.body, "From Phone \u00B7 3.0 MB");
  EXPECT_EQ(shown[1].replaces, shown[0].as);
}

// Every failure ends with its text, no partial file and no received item.
TEST_F(ReceiveTest, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<FileFault> faults;
    std::uint64_t announced;  // the body is 4,000 bytes
    std::string message;
    bool retry;
    std::vector<int> waits;
    // How long a silent download lasts before it counts as broken off; a
    // loaded machine may take longer than the fixture's second to answer.
    std::chrono::seconds stall_time = 1s;
  };
  const std::vector<Case> cases = {
      {"200 where 206 was asked", {FileFault::break_after(100), FileFault::ignore_range()}, 4000,
       "The download broke off. Try again.", true, {2}},
      {"a Content-Range that starts elsewhere", {FileFault::break_after(100), FileFault::wrong_range()},
       4000, "The download broke off. Try again.", true, {2}},
      {"404", {FileFault::with_status(404)}, 4000, "It was deleted.", false, {}},
      {"410", {FileFault::with_status(410)}, 4000, "It has expired: files are only kept for a while.",
       false, {}},
      {"429", {FileFault::with_status(429)}, 4000, "That's a lot of sending. Wait a minute and try again.", true,
       {}},
      {"204", {FileFault::with_status(204)}, 4000, "Something went wrong (error 204). Try again.", true,
       {}},
      {"more bytes than announced", {}, 3999, "It wasn't the file that was announced.", false, {}},
      {"a short body every time",
       {FileFault::short_body(10), FileFault::short_body(10), FileFault::short_body(10),
        FileFault::short_body(10)},
       4000, "The download kept breaking off. Try again.", true, {2, 4, 6}},
      {"a stall", {FileFault::stall(10), FileFault::stall(10), FileFault::stall(10), FileFault::stall(10)},
       4000, "The download kept breaking off. Try again.", true, {2, 4, 6}, 5s},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transfer = "f" + std::to_string(++n);
    files_.add(transfer, content_of(4000, 'z'));
    for (const FileFault& f : c.faults) files_.add_fault(transfer, f);
    const std::size_t waits_before = waits().size();
    sending::ReceiveOptions o = options();
    o.stall_time = c.stall_time;
    sending::set_receive_options(o);
    receive(announcement("id-" + transfer, transfer, "doc.txt", c.announced));
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(received().empty());
    ASSERT_FALSE(jobs().empty());
    EXPECT_EQ(jobs().back().state, "failed");
    EXPECT_EQ(jobs().back().message, c.message);
    auto toast = last_notice();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->title, "Couldn't save doc.txt");
    EXPECT_EQ(toast->body, "From Phone. " + c.message);
    EXPECT_EQ(toast->buttons.size(), c.retry ? 1u : 0u);
    auto w = waits();
    EXPECT_EQ(std::vector<int>(w.begin() + static_cast<long>(waits_before), w.end()), c.waits);
  }
}

// A disk that filled up failed the download for good: no Retry, though
// freeing space is all it takes. Other write failures stay without one.
TEST_F(ReceiveTest, AWriteThatFailsForLackOfSpaceOffersRetryAndTheRetrySavesItOnce) {
  struct Case {
    int error;
    bool retry;
  };
  const std::vector<Case> cases = {{ENOSPC, true}, {EDQUOT, true}, {EIO, false}, {EROFS, false}};
  const std::string body = content_of(4000, 'w');
  files_.add("w", body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::atomic<bool> full{true};
    sending::ReceiveOptions o;
    o.sleep = [](std::chrono::seconds) {};
    o.write = [&full, error = c.error](int fd, const char* data, std::size_t size) -> long {
      if (!full) return ::write(fd, data, size);
      errno = error;
      return -1;
    };
    sending::set_receive_options(o);
    const std::string id = "w-" + std::to_string(c.error);
    sending::handle_send_event(state_, announcement(id, "w", id + ".txt", body.size()));
    ASSERT_TRUE(testing_wait::eventually([&] {
      auto n = last_notice();
      return n && n->title == "Couldn't save " + id + ".txt";
    }));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(last_notice()->body, "From Phone. It couldn't be saved (" + base::os_error_text(c.error) + ").");
    ASSERT_EQ(last_notice()->buttons.size(), c.retry ? 1u : 0u);
    EXPECT_TRUE(queued().empty());
    if (!c.retry) continue;

    // Space is back: the Retry saves it, once.
    full = false;
    auto retry = click_last("a0");
    ASSERT_TRUE(retry);
    sending::set_toast_command_hook({});
    sending::run_toast_command(*retry);
    ASSERT_TRUE(testing_wait::eventually([&] { return files().count(id + ".txt") == 1; }));
    EXPECT_EQ(*base::read_file(downloads_ / (id + ".txt")), body);
    ASSERT_TRUE(testing_wait::eventually([&] { return queued().empty(); }));
    EXPECT_EQ(files(), std::set<std::string>{id + ".txt"});
    fs::remove(downloads_ / (id + ".txt"));
    record_toast_commands();
  }
}

TEST_F(ReceiveTest, RetryButtonCarriesTheAnnouncement) {
  files_.add("r", "x");
  files_.add_fault("r", FileFault::with_status(429));
  const base::Json a = announcement("r1", "r", "x.txt", 1);
  receive(a);
  auto retry = click_last("a0");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->kind, notify::ToastCommand::Kind::RetryReceive);
  EXPECT_EQ(retry->announcement, a);
}

TEST_F(ReceiveTest, SizeAndTransferChecksComeBeforeAnyRequest) {
  receive(announcement("big", "t", "huge.iso", 2147483649ull));
  EXPECT_EQ(last_notice()->body, "From Phone. It's too big.");
  EXPECT_TRUE(last_notice()->buttons.empty());
  const std::size_t shown = notices().size();
  receive(announcement("none", "   ", "a.txt", 1));
  EXPECT_EQ(notices().size(), shown);
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ReceiveTest, SignedOutTriesFourTimesThenAsksToSignIn) {
  state_->config.lock()->access_token.clear();
  receive(announcement("s", "t", "a.txt", 1));
  EXPECT_EQ(waits(), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(last_notice()->body, "From Phone. Sign in first.");
  EXPECT_EQ(last_notice()->buttons.size(), 1u);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ReceiveTest, ExpiredTokenIsRefreshedOnce) {
  files_.add("a", "abc");
  service_.enqueue("GET", "/transfers/a/file", fake::Answer::json(401, {{"error", "expired"}}));
  receive(announcement("a1", "a", "a.txt", 3));
  EXPECT_EQ(*base::read_file(downloads_ / "a.txt"), "abc");
  auto gets = service_.requests_to("/transfers/a/file");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].header("Authorization"), std::string("Bearer ") + fake::REFRESHED_ACCESS_TOKEN);
}

// Names: a clash gets the next "(n)", a file already there (even a dangling
// link) is never replaced, and an id never leads out of the folder.
TEST_F(ReceiveTest, FreeNamesNeverReplaceAFile) {
  fs::create_directories(downloads_);
  std::ofstream(downloads_ / "mine.txt") << "keep me";
  fs::create_symlink(dir_ / "nowhere", downloads_ / "link.txt");
  files_.add("n", "new");
  receive(announcement("n1", "n", "photo.jpg", 3));
  receive(announcement("n2", "n", "photo.jpg", 3));
  receive(announcement("n3", "n", "mine.txt", 3));
  receive(announcement("../../x/y", "n", "link.txt", 3));
  EXPECT_EQ(files(), (std::set<std::string>{"mine.txt", "mine (1).txt", "link.txt", "link (1).txt",
                                            "photo.jpg", "photo (1).jpg"}));
  EXPECT_EQ(*base::read_file(downloads_ / "mine.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(downloads_ / "link.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  const std::string temp = sending::temp_file_name("a.txt", "../x/y");
  EXPECT_EQ(temp.rfind(".a.txt.xy~", 0), 0u) << temp;
  EXPECT_EQ(temp.find('/'), std::string::npos) << temp;

  // A name taken after it was chosen moves the file on to the next one.
  std::ofstream(downloads_ / ".tmp") << "t";
  std::ofstream(downloads_ / "late.txt") << "late";
  auto moved = sending::rename_to_free_name(downloads_ / ".tmp", downloads_, "late.txt");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->filename(), "late (1).txt");
  EXPECT_EQ(*base::read_file(downloads_ / "late.txt"), "late");
}

TEST_F(ReceiveTest, OneIdDownloadsOnceAtATime) {
  files_.add("d", content_of(4000, 'd'));
  files_.add_fault("d", FileFault::stall(100));
  const base::Json a = announcement("dup", "d", "dup.txt", 4000);
  sending::handle_send_event(state_, a);
  ASSERT_TRUE(service_.wait_for_requests("/transfers/d/file", 1));
  sending::handle_send_event(state_, a);
  // The first one ends (its stall aborted, then resumed); the second was ignored.
  ASSERT_TRUE(testing_wait::eventually([&] { return !jobs().empty() && jobs().front().state != "running"; }));
  EXPECT_EQ(jobs().size(), 1u);
  EXPECT_EQ(files(), std::set<std::string>{"dup.txt"});
  EXPECT_EQ(service_.requests_to("/transfers/d/file").size(), 2u);
}

// Names within 150 characters but beyond Linux's 255 bytes, and ids that make
// the temporary name long, failed with "File name too long" and no Retry.
TEST_F(ReceiveTest, LongNamesAreCutToTheFileSystemsLimitKeepingTheExtension) {
  std::string cjk70, cjk100;
  for (int i = 0; i < 70; ++i) cjk70 += "\xE6\x96\x87";  // 文
  cjk100 = cjk70;
  for (int i = 0; i < 30; ++i) cjk100 += "\xE6\x96\x87";
  struct Case {
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c", cjk70 + ".txt"},
      {"cjk-100", cjk100 + ".txt"},
      {"cjk-100-again", cjk100 + ".txt"},  // its free name takes " (1)" too
      {std::string(120, 'i'), std::string(140, 'a') + ".txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string transfer = "long-" + std::to_string(n++);
    files_.add(transfer, "x");
    receive(announcement(c.id, transfer, c.name, 1));
    ASSERT_EQ(jobs().back().state, "done") << jobs().back().message;
  }
  ASSERT_EQ(files().size(), 4u);
  for (const std::string& f : files()) {
    EXPECT_LE(f.size(), 255u) << f;
    EXPECT_TRUE(base::is_valid_utf8(f)) << f;
    EXPECT_EQ(f.substr(f.size() - 4), ".txt");
  }
  EXPECT_TRUE(files().count(cjk70 + ".txt"));
}

// "msg:7" and "msg7" (or "é" and "ü") reduce to one safe id: the second
// announcement shared the first one's guard and was never requested.
TEST_F(ReceiveTest, IdsThatDifferOnlyInOtherCharactersDownloadSideBySide) {
  const std::pair<std::string, std::string> pairs[] = {{"msg:7", "msg7"}, {"\xC3\xA9", "\xC3\xBC"}};
  int n = 0;
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first);
    const std::string a = "pair-" + std::to_string(n++), b = "pair-" + std::to_string(n++);
    files_.add(a, content_of(3000, 'a'));
    files_.add(b, content_of(3000, 'b'));
    files_.add_fault(a, FileFault::stall(100));
    files_.add_fault(b, FileFault::stall(100));
    EXPECT_NE(sending::temp_file_name("same.txt", first), sending::temp_file_name("same.txt", second));
    sending::handle_send_event(state_, announcement(first, a, a + ".txt", 3000));
    sending::handle_send_event(state_, announcement(second, b, b + ".txt", 3000));
    ASSERT_TRUE(service_.wait_for_requests("/transfers/" + b + "/file", 1));
    ASSERT_TRUE(testing_wait::eventually([&] { return files().count(a + ".txt") && files().count(b + ".txt"); }));
    EXPECT_EQ(*base::read_file(downloads_ / (a + ".txt")), content_of(3000, 'a'));
    EXPECT_EQ(*base::read_file(downloads_ / (b + ".txt")), content_of(3000, 'b'));
  }
}

// Announced files lived only in memory: whatever the program had not saved
// when it ended was lost.
TEST_F(ReceiveTest, TheStoreHoldsEachFileUntilItIsSavedOrHasFailed) {
  hold_requests_as_long_as_needed();
  std::atomic<bool> released{false};
  service_.set_handler("GET", "/transfers/slow/file", [&](const fake::RecordedRequest&) {
    while (!released && fake::client_connected()) std::this_thread::sleep_for(5ms);
    return fake::Answer::text(200, "slow!");
  });
  files_.add("ok", "ok bytes");
  sending::handle_send_event(state_, announcement("s", "slow", "slow.txt", 5));
  EXPECT_EQ(queued(), std::set<std::string>{"s"});
  ASSERT_TRUE(service_.wait_for_requests("/transfers/slow/file", 1));

  // "gone" is not offered: 404.
  sending::handle_send_event(state_, announcement("g", "gone", "gone.txt", 5));
  sending::handle_send_event(state_, announcement("o", "ok", "ok.txt", 8));
  auto failure_shown = [&] {
    for (const auto& n : notices())
      if (n.notice.title == "Couldn't save gone.txt" && n.notice.body == "From Phone. It was deleted.")
        return true;
    return false;
  };
  auto ended = [&](std::size_t i) {
    auto list = jobs();
    return list.size() > i && list[i].state != "waiting" && list[i].state != "running";
  };
  ASSERT_TRUE(testing_wait::eventually([&] { return ended(1) && ended(2) && failure_shown() && queued().size() == 1; }));
  EXPECT_EQ(queued(), std::set<std::string>{"s"});
  auto list = jobs();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].state, "failed");
  EXPECT_EQ(list[1].message, "It was deleted.");
  EXPECT_EQ(list[2].state, "done");
  EXPECT_TRUE(failure_shown());

  released = true;
  ASSERT_TRUE(testing_wait::eventually([&] { return queued().empty(); }));
  EXPECT_EQ(*base::read_file(downloads_ / "slow.txt"), "slow!");
}

// A download that could not reach the service failed at once (503) or after
// its four attempts, with a failure toast, and left the store: an offline start
// lost the files.
TEST_F(ReceiveTest, ADownloadThatLosesTheServiceWaitsForItsNextAnswerWithoutAToast) {
  struct Case {
    const char* name;
    std::function<void(const std::string& transfer)> fault;
  };
  const std::vector<Case> cases = {
      {"503", [&](const std::string& t) { files_.add_fault(t, FileFault::with_status(503)); }},
      {"no answer",
       [&](const std::string& t) { service_.enqueue("GET", fake::FakeFiles::file_path(t), fake::Answer::dropped()); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = "u" + std::to_string(++n);
    const std::string name = t + ".txt";
    files_.add(t, content_of(3000, 'u'));
    c.fault(t);
    auto failure_toasts = [&] {
      std::size_t n = 0;
      for (const auto& shown : notices()) n += shown.notice.title == "Couldn't save " + name;
      return n;
    };
    sending::handle_send_event(state_, announcement(t, t, name, 3000));
    ASSERT_TRUE(service_.wait_for_requests(fake::FakeFiles::file_path(t), 1));
    ASSERT_TRUE(testing_wait::eventually([&] { return !jobs().empty() && jobs().back().state == "waiting"; }));
    EXPECT_EQ(queued(), std::set<std::string>{t});
    EXPECT_EQ(failure_toasts(), 0u);
    EXPECT_EQ(files().count(name), 0u);

    // Any request the service answers brings it back.
    service::ApiRequest ping;
    ping.path = "/devices";
    (void)service::send_api_request(*state_, ping);
    ASSERT_TRUE(testing_wait::eventually([&] { return queued().empty() && jobs().back().state == "done"; }));
    EXPECT_EQ(*base::read_file(downloads_ / name), content_of(3000, 'u'));
    EXPECT_EQ(failure_toasts(), 0u);
  }
}

// A page whose routing failed left its batch in place: every later file went
// into a list that was gone, and never downloaded.
TEST_F(ReceiveTest, AFileAnnouncedAfterAPageThatFailedIsStillSaved) {
  EXPECT_THROW((void)sending::with_download_queue_batch([] { throw std::runtime_error("bad page"); }),
               std::runtime_error);
  files_.add("k", "abc");
  sending::handle_send_event(state_, announcement("k1", "k", "k.txt", 3));
  ASSERT_TRUE(testing_wait::eventually([&] { return files().count("k.txt") == 1; }, 30s));
  EXPECT_EQ(*base::read_file(downloads_ / "k.txt"), "abc");
}

// What came before the service was lost is kept: the download goes on from
// there once the service answers again.
TEST_F(ReceiveTest, ADownloadThatLostTheServiceMidwayGoesOnFromWhereItStopped) {
  const std::string body = content_of(3000, 'm');
  files_.add("m", body);
  files_.add_fault("m", FileFault::break_after(1200));
  files_.add_fault("m", FileFault::with_status(503));
  sending::handle_send_event(state_, announcement("mid", "m", "m.txt", body.size()));
  ASSERT_TRUE(service_.wait_for_requests("/transfers/m/file", 2));
  ASSERT_TRUE(testing_wait::eventually([&] { return !jobs().empty() && jobs().back().state == "waiting"; }));
  auto kept = base::read_file(downloads_ / ".m.txt.mid.vantrel-part");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, body.substr(0, 1200));

  service::ApiRequest ping;
  ping.path = "/devices";
  (void)service::send_api_request(*state_, ping);
  ASSERT_TRUE(testing_wait::eventually([&] { return queued().empty() && jobs().back().state == "done"; }));
  EXPECT_EQ(files(), std::set<std::string>{"m.txt"});
  EXPECT_EQ(*base::read_file(downloads_ / "m.txt"), body);
  auto gets = service_.requests_to("/transfers/m/file");
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[2].header("Range"), "bytes=1200-");
}

// A download went on with whatever token was in place: after a switch of
// account, the first account's file was asked for with the second's token.
// A download whose sign-in another replaced, and that the new one did not
// announce again, ends quietly: no toast, no job, no row, and never a request
// with the new token. One announced again by the new sign-in is its own.
TEST_F(ReceiveTest, ADownloadEndsQuietlyWhenAnotherSignInReplacesItsOwn) {
  hold_requests_as_long_as_needed();
  const std::string body = content_of(3000, 'a');
  std::atomic<bool> switched{false};
  // Each file breaks off after 100 bytes once the sign-in was switched; a
  // request for the rest gets it.
  for (const char* transfer : {"gone", "again"}) {
    service_.set_handler("GET", std::string("/transfers/") + transfer + "/file", [&](const fake::RecordedRequest& r) {
      while (!switched && fake::client_connected()) std::this_thread::sleep_for(5ms);
      const auto range = r.header("Range");
      if (!range) return fake::Answer::text(200, body).stalled(100, 0ms);
      const std::size_t from = std::stoul(range->substr(std::string("bytes=").size()));
      return fake::Answer::text(206, body.substr(from))
          .with_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                            "/" + std::to_string(body.size()));
    });
  }
  sending::handle_send_event(state_, announcement("gone", "gone", "gone.txt", body.size()));
  sending::handle_send_event(state_, announcement("again", "again", "again.txt", body.size()));
  ASSERT_TRUE(service_.wait_for_requests("/transfers/gone/file", 1));
  ASSERT_TRUE(service_.wait_for_requests("/transfers/again/file", 1));
  EXPECT_EQ(queued(), (std::set<std::string>{"again", "gone"}));
  auto other = state_->config.copy();
  other.access_token = "access-2";
  other.refresh_token = "refresh-2";
  state_->config.set(other);
  sending::handle_send_event(state_, announcement("again", "again", "again.txt", body.size()));
  switched = true;

  // The job of "gone" went; that of "again" ends done.
  ASSERT_TRUE(testing_wait::eventually([&] { return jobs().size() == 1 && jobs()[0].state == "done"; }));
  EXPECT_EQ(*base::read_file(downloads_ / "again.txt"), body);
  ASSERT_TRUE(testing_wait::eventually([&] { return queued().empty(); }));
  EXPECT_EQ(service_.requests_to("/transfers/gone/file").size(), 1u);
  // It went on from where it broke off, with the new sign-in's token.
  const auto again = service_.requests_to("/transfers/again/file");
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again[0].header("Authorization"), "Bearer access-1");
  for (std::size_t i = 1; i < again.size(); ++i) {
    EXPECT_EQ(again[i].header("Authorization"), "Bearer access-2");
    EXPECT_TRUE(again[i].header("Range"));
  }
  EXPECT_EQ(files(), std::set<std::string>{"again.txt"});
  for (const auto& n : notices()) EXPECT_EQ(n.notice.title.find("gone"), std::string::npos) << n.notice.title;
}

// A file announced while the store could not be asked ran all the same, and
// was renamed beside the copy an earlier run had saved, or had named and
// renamed before a kill: "again (1).txt". The store's answer at the rename
// now leaves the earlier file standing and drops the copy just fetched.
TEST_F(ReceiveTest, AFileFetchedWhileTheStoreWasLockedIsNotSavedASecondTime) {
  struct Case {
    const char* what;
    bool saved_before;  // else named and renamed by a killed run
  };
  store::point_owed_store_at(dir_ / "state", 50ms);
  const std::string body = content_of(2000, 'd');
  int n = 0;
  for (const Case c : {Case{"saved before", true}, Case{"named before a kill", false}}) {
    SCOPED_TRACE(c.what);
    const std::string id = "d" + std::to_string(++n), name = id + ".txt";
    files_.add(id, body);
    const base::Json a = announcement(id, id, name, body.size());
    auto owed = store::owed_store();
    ASSERT_TRUE(owed.ok()) << owed.error();
    fs::create_directories(downloads_);
    if (c.saved_before) {
      ASSERT_TRUE((*owed)->download_saved(id, 1000));
    } else {
      std::ofstream(downloads_ / name) << body;
      store::OwedDownload row = sending::owed_row(id, a, "");
      row.temp_path = (downloads_ / ("." + name + "." + id + ".vantrel-part")).string();
      row.final_path = (downloads_ / name).string();
      row.file_identity = sending::file_identity(downloads_ / name);
      ASSERT_TRUE((*owed)->set_download_names(row));
    }
    const auto before = files();
    const std::size_t requests = service_.requests_to(fake::FakeFiles::file_path(id)).size();
    {
      testing_owed::StoreFile other(dir_ / "state" / store::STORE_FILE_NAME);
      ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
      sending::handle_send_event(state_, a);
      // Fetched while the store can't say: whole, it waits for the store.
      ASSERT_TRUE(testing_wait::eventually([&] {
        return service_.requests_to(fake::FakeFiles::file_path(id)).size() == requests + 1 &&
               !jobs().empty() && jobs().back().done == body.size();
      }));
      ASSERT_EQ(other.exec("COMMIT"), "");
    }
    ASSERT_TRUE(testing_wait::eventually([&] {
      for (const auto& job : jobs())
        if (job.state == "running" || job.state == "waiting") return false;
      return queued().empty();
    }));
    EXPECT_EQ(files(), before);
    if (!c.saved_before) {
      EXPECT_EQ(*base::read_file(downloads_ / name), body);
    }
    for (const auto& notice : notices()) EXPECT_NE(notice.notice.title, "Couldn't save " + name);
  }
}

// A download the pool could start no worker for kept its slot: after four,
// no download ever started again.
TEST_F(ReceiveTest, ADownloadThePoolRefusesFailsVisiblyAndGivesItsSlotBack) {
  sending::ReceiveOptions refusing = options();
  refusing.spawn = [](std::function<void()>) { return false; };
  sending::set_receive_options(refusing);
  for (int n = 1; n <= 4; ++n) {
    const std::string id = "r" + std::to_string(n);
    sending::handle_send_event(state_, announcement(id, id, id + ".txt", 3));
  }
  sending::set_receive_options(options());
  ASSERT_EQ(jobs().size(), 4u);
  for (const auto& job : jobs()) {
    EXPECT_EQ(job.state, "failed");
    EXPECT_EQ(job.message, "It couldn't be saved (background task failed).");
  }
  EXPECT_TRUE(queued().empty());
  auto last = last_notice();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->title, "Couldn't save r4.txt");

  files_.add("after", "after bytes");
  sending::handle_send_event(state_, announcement("after", "after", "after.txt", 11));
  // Saved, not only renamed: nothing of it runs on past the test.
  ASSERT_TRUE(testing_wait::eventually([&] { return queued().empty() && jobs().back().state == "done"; }));
  EXPECT_EQ(files().count("after.txt"), 1u);
  EXPECT_EQ(*base::read_file(downloads_ / "after.txt"), "after bytes");
}

// The take-up of an earlier sign-in's owed rows read a row's owner, let the
// lock go and then ended the row as that sign-in's, while the new sign-in's
// page took the row over in that gap: the file was never fetched, its row
// gone for good.
TEST_F(ReceiveTest, OwedRowsOfAnEarlierSignInAndTheNewSignInsPageTogetherSaveEachFileOnce) {
  hold_requests_as_long_as_needed();
  const std::string earlier = service::sign_in_digest("refresh-0");
  constexpr int ROUNDS = 50, FILES = 10;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    store::point_owed_store_at(dir_ / ("state-" + std::to_string(round)));
    sending::reset_download_queue();
    std::vector<base::Json> page;
    std::vector<store::OwedDownload> rows;
    std::set<std::string> names;
    for (int i = 0; i < FILES; ++i) {
      const std::string id = "o" + std::to_string(round) + "-" + std::to_string(i);
      files_.add(id, id + " bytes");
      page.push_back(announcement(id, id, id + ".txt", id.size() + 6));
      rows.push_back(sending::owed_row(id, page.back(), earlier));
      names.insert(id + ".txt");
    }
    {
      auto owed = store::owed_store();
      ASSERT_TRUE(owed.ok()) << owed.error();
      ASSERT_TRUE((*owed)->add_downloads(rows).ok());
    }
    // The page's announcements one by one, from the last: they meet the
    // take-up, which goes from the first, somewhere in the middle.
    std::thread routed([&] {
      for (auto a = page.rbegin(); a != page.rend(); ++a) sending::handle_send_event(state_, *a);
    });
    sending::take_up_owed_downloads(state_);
    routed.join();
    auto saved = [&] {
      const auto there = files();
      for (const std::string& name : names)
        if (!there.count(name)) return false;
      return true;
    };
    ASSERT_TRUE(testing_wait::eventually([&] { return saved() && queued().empty(); }, 60s))
        << "owed: " << queued().size() << ", last toast: " << (last_notice() ? last_notice()->body : "none");
    for (int i = 0; i < FILES; ++i) {
      const std::string id = "o" + std::to_string(round) + "-" + std::to_string(i);
      EXPECT_EQ(*base::read_file(downloads_ / (id + ".txt")), id + " bytes");
      EXPECT_EQ(service_.requests_to(fake::FakeFiles::file_path(id)).size(), 1u) << id;
    }
  }
  for (const auto& name : files()) EXPECT_EQ(name.find(" ("), std::string::npos) << name;
}

// A save folder that can't be synced (a write-only "drop box" can't be
// opened; some file systems refuse folder syncs) kept each renamed file from
// counting as saved: no toast, its row kept, and the first four held every
// download slot for good.
TEST_F(ReceiveTest, AFolderThatCantBeSyncedHoldsNoFileOrSlotBack) {
  for (const int error : {EACCES, EINVAL}) {
    SCOPED_TRACE(error);
    std::atomic<int> syncs{0};
    sending::ReceiveOptions o = options();
    o.stall_time = 1h;
    o.sync_folder = [&syncs, error](const fs::path&) -> base::Status {
      ++syncs;
      return base::error(base::os_error_text(error));
    };
    sending::set_receive_options(o);
    std::set<std::string> names;
    for (std::size_t i = 0; i < 2 * sending::MAX_RUNNING_DOWNLOADS; ++i) {
      const std::string id = "f" + std::to_string(error) + "-" + std::to_string(i);
      files_.add(id, id);
      names.insert(id + ".txt");
      sending::handle_send_event(state_, announcement(id, id, id + ".txt", id.size()));
    }
    // Each file is saved, with its toast, and its row gone.
    auto saved_toasts = [&] {
      std::set<std::string> titles;
      for (const auto& n : notices())
        if (names.count(n.notice.title)) titles.insert(n.notice.title);
      return titles;
    };
    ASSERT_TRUE(testing_wait::eventually([&] { return saved_toasts() == names && queued().empty(); }, 60s))
        << "saved: " << saved_toasts().size() << ", owed: " << queued().size();
    for (const std::string& name : names) EXPECT_EQ(files().count(name), 1u) << name;
    EXPECT_GE(syncs.load(), static_cast<int>(names.size()));
  }
}

// A download cut by a kill left its hidden partial file for good.
TEST_F(ReceiveTest, LeftoverPartialFilesAreRemovedAndNothingElse) {
  fs::create_directories(downloads_ / "sub");
  fs::create_directories(downloads_ / ".folder.1.vantrel-part");
  const std::vector<std::string> ours = {".report.pdf.42.vantrel-part",
                                         ".a.b.msg7~0123456789abcdef.vantrel-part"};
  const std::vector<std::string> kept = {"report.pdf.42.vantrel-part", ".noid.vantrel-part",
                                         ".report.pdf.42.vantrel-part.txt", "report.pdf"};
  for (const auto& f : ours) std::ofstream(downloads_ / f) << "part";
  for (const auto& f : kept) std::ofstream(downloads_ / f) << "keep";
  std::ofstream(downloads_ / "sub" / ".x.1.vantrel-part") << "keep";
  fs::create_symlink(downloads_ / "report.pdf", downloads_ / ".link.1.vantrel-part");

  sending::remove_leftover_parts(downloads_);

  std::set<std::string> want(kept.begin(), kept.end());
  want.insert({"sub", ".folder.1.vantrel-part", ".link.1.vantrel-part"});
  EXPECT_EQ(files(), want);
  EXPECT_TRUE(fs::exists(downloads_ / "sub" / ".x.1.vantrel-part"));
}

TEST_F(ReceiveTest, QuitCancelsRunningDownloadsRemovesTheirFilesAndWithdrawsRetryToasts) {
  // Failure toasts: one that offers Retry (a full disk), one that doesn't.
  sending::ReceiveOptions full = options();
  full.write = [](int, const char*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  sending::set_receive_options(full);
  files_.add("full", "bytes");
  sending::handle_send_event(state_, announcement("full", "full", "full.txt", 5));
  sending::handle_send_event(state_, announcement("gone", "gone", "gone.txt", 5));  // not offered: 404
  auto shown = [&](const std::string& title) -> std::optional<platform::FakeNotifications::Shown> {
    for (const auto& n : notices())
      if (n.notice.title == title) return n;
    return std::nullopt;
  };
  ASSERT_TRUE(testing_wait::eventually([&] { return shown("Couldn't save full.txt") && shown("Couldn't save gone.txt"); }));
  ASSERT_EQ(shown("Couldn't save full.txt")->notice.buttons.size(), 1u);
  sending::set_receive_options(options());
  files_.add("q", content_of(4000, 'q'));
  files_.add_fault("q", FileFault::stall(100));
  sending::handle_send_event(state_, announcement("quit", "q", "q.txt", 4000));
  ASSERT_TRUE(service_.wait_for_requests("/transfers/q/file", 1));
  // One more that waits for the service with part of its file.
  files_.add("w", content_of(4000, 'w'));
  files_.add_fault("w", FileFault::break_after(100));
  files_.add_fault("w", FileFault::with_status(503));
  sending::handle_send_event(state_, announcement("wait", "w", "w.txt", 4000));
  ASSERT_TRUE(service_.wait_for_requests("/transfers/w/file", 2));
  ASSERT_TRUE(testing_wait::eventually([&] {
    for (const auto& job : jobs())
      if (job.label == "w.txt from Phone") return job.state == "waiting";
    return false;
  }));
  EXPECT_EQ(files(), (std::set<std::string>{".q.txt.quit.vantrel-part", ".w.txt.wait.vantrel-part"}));
  sending::cancel_downloads(10s);
  EXPECT_TRUE(files().empty());
  // No later run answers a Retry: that toast goes; the other stays.
  std::set<std::uint32_t> closed;
  for (const auto& c : p().notices->closed()) closed.insert(c.id);
  EXPECT_EQ(closed.count(shown("Couldn't save full.txt")->as.id), 1u);
  EXPECT_EQ(closed.count(shown("Couldn't save gone.txt")->as.id), 0u);
  // Nothing starts once the program quits, and nothing announced is lost:
  // the next start takes both up.
  const std::size_t jobs_before = jobs().size();
  sending::handle_send_event(state_, announcement("after", "q", "q.txt", 4000));
  EXPECT_EQ(queued(), (std::set<std::string>{"quit", "wait", "after"}));
  // A download that starts has its job before the announcement is handled,
  // and its request only after that.
  EXPECT_EQ(jobs().size(), jobs_before);
  EXPECT_EQ(service_.requests_to("/transfers/q/file").size(), 1u);
}

}  // namespace
