// Sending files against the fake service: the two upload paths and their
// boundary, reassembly of a large file through a 409 and a dropped part, the
// retry and re-sync counter, unreadable and shrinking files, the picker's
// answer, jobs and the tray's toasts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <fstream>
#include <mutex>

#include "integration/send_fixture.h"
#include "send/jobs.h"
#include "send/send.h"
#include "send/upload.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using send_test::eventually;
using send_test::shared;
using sending::TransferJob;

constexpr std::uint64_t MiB = 1024 * 1024;

// Owns a fresh folder under the system temp folder for one fixture and deletes it, with every file
// made in it, when destroyed.
class Files {
 public:
  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "send-upload-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Files() { std::filesystem::remove_all(dir_); }

  // A file of `size` bytes whose every 8-byte word holds its own offset,
  // so that bytes from the wrong place never match.
  std::string patterned(const std::string& name, std::uint64_t size) const {
    std::string p = (dir_ / name).string();
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> block(MiB / 8);
    for (std::uint64_t off = 0; off < size; off += MiB) {
      // Each word holds its word index (off/8 + i) times a fixed multiplier, so a part read from
      // the wrong offset cannot pass the hash; the last block is cut to what is left of size.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = (off / 8 + i) * 2654435761u;
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min<std::uint64_t>(MiB, size - off)));
    }
    return p;
  }
  // A sparse file of zeros.
  std::string sized(const std::string& name, std::uint64_t size) const {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary).close();
    // Only the length is set, so even sizes near the single-request limit are made at once.
    std::filesystem::resize_file(p, size);
    return p;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

class UploadTest : public send_test::SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    // Two devices: the id "phone 1" shows as "Pixel 8" and "web-1" is a browser; sends below
    // address devices by id, while labels and toasts use the name.
    state->devices.set({{"phone 1", "Pixel 8", "phone", true, true, false},
                        {"web-1", "Chrome", "web", true, true, false}});
    // Every retry wait the upload asks for is recorded here in whole seconds; the tests compare
    // that list with the expected delays.
    sending::set_upload_retry_wait([this](std::chrono::seconds d) {
      std::lock_guard<std::mutex> lock(mutex_);
      waits_.push_back(static_cast<int>(d.count()));
    });
  }
  void TearDown() override {
    // Clears both hooks, whose lambdas capture this fixture's members, before those members are
    // destroyed.
    transfers.watch_bytes({});
    sending::set_upload_retry_wait({});
  }

  // Sends one file into a fresh job; the job as it ended.
  std::pair<base::Status, TransferJob> send_one(const std::string& path, const std::string& to = "phone 1") {
    auto id = sending::add_job(state, "up", "x", 0);
    auto status = sending::send_files(state, to, path, id);
    // Looks the job up by id after the send returns, so the pair holds the job's final totals and
    // state.
    for (const auto& j : state->jobs.copy())
      if (j.id == id) return {status, j};
    ADD_FAILURE() << "job " << id << " is gone";
    return {status, {}};
  }

  std::vector<int> waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

  Files files;
  std::mutex mutex_;
  std::vector<int> waits_;
};

TEST_F(UploadTest, ALargeFileReassemblesThroughA409AndADroppedPart) {
  // With 16 MiB parts the 200 MiB + 12345 bytes make 13 parts: twelve full ones and a last one of
  // 8 MiB + 12345 bytes.
  const std::uint64_t size = 200 * MiB + 12345;
  auto path = files.patterned("big file é.bin", size);
  transfers.set_part_size(16 * MiB);
  transfers.fault_on_part(3, fake::Answer::dropped());
  transfers.rewind_on_part(6);

  auto id = sending::add_job(state, "up", "big", 0);
  auto sent = sending::send_files(state, "phone 1", path, id);
  ASSERT_TRUE(sent.ok()) << sent.error();
  sending::finish_job(state, id, sending::job_succeeded("ok"));

  auto received = transfers.files();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].via, "chunked");
  EXPECT_TRUE(received[0].complete);
  EXPECT_EQ(received[0].received, size);
  EXPECT_EQ(received[0].sha256, fake::sha256_of_file(path));
  EXPECT_EQ(received[0].name, "big file \xC3\xA9.bin");
  EXPECT_EQ(received[0].to, "phone 1");
  // Only the drop waits, 2 s for the first retry; the 409 is followed with no wait.
  EXPECT_EQ(waits(), std::vector<int>{2});
  // 13 parts, one re-sent after the drop, one after the 409's rewind.
  EXPECT_EQ(transfers.parts_seen(), 13u + 1 + 2);

  // The start request's JSON has its keys in sorted order and carries the size and a list of
  // recipients.
  auto start = service.requests_to("/transfers/uploads").at(0);
  EXPECT_EQ(start.body, "{\"mime\":\"application/octet-stream\",\"name\":\"big file \xC3\xA9.bin\",\"size\":" +
                            std::to_string(size) + ",\"to\":[\"phone 1\"]}");
  // Every part goes by PUT to the upload id the fake handed out, as raw bytes.
  for (const auto& r : service.requests())
    if (r.method == "PUT") {
      EXPECT_EQ(r.path, "/transfers/uploads/" + received[0].upload_id);
      EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    }
}

TEST_F(UploadTest, TheOneRequestLimitPicksThePath) {
  struct Case {
    std::uint64_t size;
    std::string via;
  };
  // 94'371'840 bytes is the largest size sent in one request and one byte more takes the chunked
  // path; an empty file still goes as a single request.
  const Case cases[] = {{0, "single"}, {94'371'840, "single"}, {94'371'841, "chunked"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    service.clear_requests();
    // The same name is used in every round and resized in place; the upper-case extension still
    // maps to application/pdf.
    auto path = files.sized("a b\xC3\xA9.PDF", c.size);
    auto [status, job] = send_one(path);
    ASSERT_TRUE(status.ok()) << status.error();
    auto got = transfers.files().back();
    EXPECT_EQ(got.via, c.via);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.received, c.size);
    EXPECT_EQ(job.total, c.size);
    EXPECT_EQ(job.done, c.size);
    if (c.via == "single") {
      // The single request names the device in the query and the file in X-Filename, both
      // percent-encoded (space as %20, é as %C3%A9), and gives the file's length.
      auto r = service.requests_to("/transfers").at(0);
      EXPECT_EQ(r.query, "to=phone%201");
      EXPECT_EQ(r.header("X-Filename"), "a%20b%C3%A9.PDF");
      EXPECT_EQ(r.header("Content-Type"), "application/pdf");
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.size));
      EXPECT_EQ(got.name, "a b\xC3\xA9.PDF");
    } else {
      EXPECT_TRUE(service.requests_to("/transfers").empty());
      EXPECT_EQ(service.requests_to("/transfers/uploads").at(0).json()["mime"], "application/pdf");
    }
  }
}

TEST_F(UploadTest, SmallFileBytesArriveExactly) {
  // 300 KiB + 7 bytes lies under the limit, so it goes as one request and the fake keeps its bytes
  // for the exact compare; the .md extension maps to text/plain.
  auto path = files.patterned("notes.md", 300 * 1024 + 7);
  auto [status, job] = send_one(path);
  ASSERT_TRUE(status.ok()) << status.error();
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto got = transfers.files().at(0);
  EXPECT_TRUE(got.bytes == bytes);
  EXPECT_EQ(got.mime, "text/plain");
}

TEST_F(UploadTest, AFileThatShrinksWhileSentFailsAndNoShortBodyArrives) {
  // 64 MiB stays under the one-request limit while 100 MiB goes in parts of 64 MiB, so both paths
  // meet the shrink.
  for (std::uint64_t size : {64 * MiB, 100 * MiB}) {
    SCOPED_TRACE(size);
    auto path = files.patterned("shrinks.bin", size);
    transfers.set_part_size(64 * MiB);
    transfers.watch_bytes([path](std::uint64_t so_far) {
      // Once a MiB has arrived the file is cut to 2 MiB, long before the first body ends.
      if (so_far >= MiB) ::truncate(path.c_str(), 2 * MiB);
    });
    auto [status, job] = send_one(path);
    transfers.watch_bytes({});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Couldn't read that file.");
    // Any body the fake marks complete must hold its full declared size, and the last upload must
    // not be complete at all.
    for (const auto& f : transfers.files()) EXPECT_TRUE(!f.complete || f.received == f.size);
    EXPECT_FALSE(transfers.files().back().complete);
  }
  EXPECT_TRUE(waits().empty());  // a file that cannot be read is not sent again
}

// An editor's atomic save (same size) or a FIFO put in the file's place while
// a chunked upload runs: the parts after it were read from the new file (a
// mix of two files reported as sent) or the open of the FIFO hung for ever.
TEST_F(UploadTest, AFileReplacedWhileSentArrivesAsItWasWhenTheUploadBegan) {
  // 91 MiB lies over the one-request limit, so this runs in 8 MiB parts and the rename lands
  // during the first part.
  const std::uint64_t size = 91 * MiB;
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "replaced by a FIFO" : "replaced by a new file");
    auto path = files.patterned("edited.bin", size);
    const std::string before = fake::sha256_of_file(path);
    const std::string replacement = fifo ? files.path("fifo") : files.sized("new.bin", size);
    if (fifo) {
      ASSERT_EQ(::mkfifo(replacement.c_str(), 0600), 0);
    }
    transfers.set_part_size(8 * MiB);
    std::atomic<bool> replaced{false};
    transfers.watch_bytes([&, path, replacement](std::uint64_t so_far) {
      // exchange lets the rename happen only once, however often the hook is called.
      if (so_far >= 4 * MiB && !replaced.exchange(true)) ::rename(replacement.c_str(), path.c_str());
    });
    auto sending = std::async(std::launch::async, [&] { return send_one(path); });
    // A hang would block get() for ever, so the wait is bounded at 60 s before the test unblocks
    // it.
    if (sending.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the upload hangs";
      ::close(::open(path.c_str(), O_WRONLY));  // lets a blocked open of the FIFO go on
    }
    auto [status, job] = sending.get();
    transfers.watch_bytes({});
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(status.ok()) << status.error();
    auto received = transfers.files();
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.back().complete);
    // The received hash must equal the one taken before the replace, so every part came from the
    // file as it was first opened.
    EXPECT_EQ(received.back().sha256, before);
    ::unlink(path.c_str());
  }
}

TEST_F(UploadTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  auto fifo = files.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string text;
  };
  // A FIFO, the temp folder itself and /dev/null all get the folder text; only a path that does
  // not exist gets the read text.
  const Case cases[] = {
      {fifo, "That's a folder, not a file."},
      {files.path(""), "That's a folder, not a file."},
      {"/dev/null", "That's a folder, not a file."},
      {files.path("absent.txt"), "Couldn't read that file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [status, job] = send_one(c.path);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.text);
  }
  // Every refusal happens before any request reaches the service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(UploadTest, PartRetriesAndResyncsShareOneCounter) {
  auto path = files.patterned("parts.bin", 94'371'841);
  transfers.set_part_size(0);  // raised to 1 MiB
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, fake::Answer>> faults;
    std::string error;  // empty: success
    std::vector<int> waits;
  };
  auto resync = fake::Answer::json(409, {{"received", 0}});
  auto drop = fake::Answer::dropped();
  // Part numbers count PUTs as they arrive, re-sends included. The cases show drops and 409s
  // sharing one counter: a drop waits 2 s times the count, a drop that brings it to four fails, a
  // 409 that brings it to six fails, and an accepted part sets it back to zero.
  const Case cases[] = {
      {"three drops re-sent after 2, 4, 6 s", {{1, drop}, {2, drop}, {3, drop}}, "", {2, 4, 6}},
      {"a fourth drop fails",
       {{1, drop}, {2, drop}, {3, drop}, {4, drop}},
       "Couldn't reach Vantrel. Check your connection and try again.",
       {2, 4, 6}},
      {"an accepted part resets the counter", {{1, drop}, {2, drop}, {4, drop}, {5, drop}, {6, drop}}, "",
       {2, 4, 2, 4, 6}},
      {"five 409s followed", {{1, resync}, {2, resync}, {3, resync}, {4, resync}, {5, resync}}, "", {}},
      {"the sixth 409 fails",
       {{1, resync}, {2, resync}, {3, resync}, {4, resync}, {5, resync}, {6, resync}},
       "The upload got out of step. Try again.",
       {}},
      {"drops and 409s count together",
       {{1, drop}, {2, resync}, {3, drop}, {4, resync}, {5, resync}, {6, resync}},
       "The upload got out of step. Try again.",
       {2, 6}},
      {"409 past the end", {{1, fake::Answer::json(409, {{"received", 94'371'842}})}},
       "The upload got out of step. Try again.", {}},
      {"409 without received", {{1, fake::Answer::json_text(409, "oops")}},
       "The upload got out of step. Try again.", {}},
      {"409 at the end is done", {{1, fake::Answer::json(409, {{"received", 94'371'841}})}}, "", {}},
      {"other status", {{1, fake::Answer::json(507, {{"error", "Disk full."}})}}, "Disk full.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake service, so faults and counts from one case never reach the
    // next; the state is signed in to that fake.
    fake::FakeService fresh;
    fake::FakeTransfers fresh_transfers(fresh);
    fresh_transfers.set_part_size(64 * MiB);
    for (const auto& [n, a] : c.faults) fresh_transfers.fault_on_part(n, a);
    state->config.set(service_test::signed_in(fresh));
    waits_.clear();
    auto [status, job] = send_one(path);
    EXPECT_EQ(status.ok() ? std::string() : status.error(), c.error);
    EXPECT_EQ(waits(), c.waits);
    // A 409 saying every byte arrived ends the upload as a success, and that case is left out of
    // the file checks.
    if (c.error.empty() && std::string(c.name) != "409 at the end is done") {
      ASSERT_EQ(fresh_transfers.files().size(), 1u);
      EXPECT_TRUE(fresh_transfers.files()[0].complete);
      EXPECT_EQ(fresh_transfers.files()[0].sha256, fake::sha256_of_file(path));
    }
  }
}

TEST_F(UploadTest, StartAnswersAndPartSizes) {
  struct Case {
    json answer;
    std::uint64_t part;
  };
  const Case cases[] = {
      {{{"part_size", 0}}, 1'048'576},
      {{{"part_size", 200'000'000}}, 94'371'840},
      {{{"part_size", 5'000'000}}, 5'000'000},
      {json::object(), 33'554'432},
      {{{"part_size", -1}}, 33'554'432},
      {{{"part_size", 2.5e6}}, 33'554'432},
      {{{"part_size", "4000000"}}, 33'554'432},
  };
  // A part size of 0 is raised to 1 MiB, one over the limit is cut to 94'371'840 and 5'000'000 is
  // kept; a missing, negative, fractional or string value falls back to 33'554'432.
  for (const auto& c : cases) EXPECT_EQ(sending::part_size_from(c.answer), c.part) << c.answer.dump();

  // One byte over the limit, so each send starts with POST /transfers/uploads and meets the queued
  // answer.
  auto path = files.sized("big.bin", 94'371'841);
  for (auto answer : {fake::Answer::json(200, {{"part_size", 1}}), fake::Answer::json(200, {{"upload", 5}}),
                      fake::Answer::text(200, "ok")}) {
    service.enqueue("POST", "/transfers/uploads", answer);
    auto [status, job] = send_one(path);
    EXPECT_EQ(status.error(), "Vantrel sent an answer this app doesn't understand.");
  }
  // None of these three start answers lets a single part go out.
  EXPECT_EQ(transfers.parts_seen(), 0u);
}

TEST_F(UploadTest, A401IsRefreshedForThatRequestOnly) {
  auto small = files.sized("one.txt", 10);
  // Only the first POST gets 401; the repeat after the refresh reaches the default answer.
  service.enqueue("POST", "/transfers", fake::Answer::empty(401));
  auto [one, job1] = send_one(small);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(service.requests_to("/transfers").size(), 2u);
  EXPECT_TRUE(transfers.files().back().complete);

  auto big = files.patterned("two.bin", 94'371'841);
  transfers.set_part_size(32 * MiB);
  // The first part gets 401 once and is sent again after a refresh, so 3 parts of 32 MiB take 4
  // PUTs.
  service.enqueue("PUT", "/transfers/uploads/up-1", fake::Answer::empty(401));
  auto [two, job2] = send_one(big);
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(transfers.parts_seen(), 3u + 1);
  // One refresh for each 401, counted across both sends.
  EXPECT_EQ(service.requests_to("/device/refresh").size(), 2u);
  EXPECT_EQ(transfers.files().back().sha256, fake::sha256_of_file(big));
}

TEST_F(UploadTest, SendStateShowsTheJobWhileItRuns) {
  auto path = files.patterned("slow.bin", 8 * MiB);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The byte hook stalls the fake once 2 MiB have arrived and holds it until release is set, so
  // the job can be seen mid-run.
  transfers.watch_bytes([&](std::uint64_t so_far) {
    if (so_far < 2 * MiB) return;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  std::thread sender([&] { sending::send_files_task(state, "phone 1", {path}, false); });
  ASSERT_TRUE(eventually([&] {
    auto jobs = sending::send_state(state).jobs;
    // Polls because the sender thread adds and updates the job on its own.
    return jobs.size() == 1 && jobs[0].done >= 2 * MiB;
  }));
  auto running = sending::send_state(state).jobs.at(0);
  EXPECT_EQ(running.state, "running");
  EXPECT_EQ(running.total, 8 * MiB);
  // The label uses the device's display name, not its id.
  EXPECT_EQ(running.label, "slow.bin to Pixel 8");
  EXPECT_LT(running.done, 8 * MiB);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  sender.join();
  auto done = sending::send_state(state).jobs.at(0);
  EXPECT_EQ(done.state, "done");
  EXPECT_EQ(done.message, "Sent to Pixel 8");
}

TEST_F(UploadTest, PickerAnswersBecomeJobsAndTrayToasts) {
  std::vector<std::string> chosen;
  for (int i = 0; i < 25; ++i) chosen.push_back(files.sized("f" + std::to_string(i) + ".txt", 3));
  // After the insert the list holds 26 entries, with f0.txt first and the link second; chosen[2],
  // now f1.txt, becomes a file URL.
  chosen.insert(chosen.begin() + 1, "https://example.com/x.txt");  // not a local file: skipped
  chosen[2] = "file://" + chosen[2];

  // Cancelled: nothing.
  std::size_t toasts_before = toasts().size();
  // web-1 is the browser device, so the picker title names the browser.
  sending::send_files_to(shared().app, state, "web-1", true);
  EXPECT_EQ(shared().picker->titles().back(), "Send to your browser");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(state->jobs.copy().empty());

  shared().picker->answer_with(chosen);
  sending::send_files_to(shared().app, state, "phone 1", false);
  EXPECT_EQ(shared().picker->titles().back(), "Send to Pixel 8");
  // The cap of 20 counts only entries that became local paths, so f0.txt to f19.txt are sent and
  // the link takes no slot.
  ASSERT_TRUE(eventually([&] { return transfers.files().size() == 20; }));
  ASSERT_TRUE(eventually([&] {
    auto jobs = state->jobs.copy();
    return !jobs.empty() && jobs.back().state == "done" && jobs.back().label == "f19.txt to Pixel 8";
  }));
  EXPECT_EQ(transfers.files().size(), 20u);
  EXPECT_EQ(state->jobs.copy().size(), 6u);  // finished jobs beyond six are dropped
  EXPECT_EQ(toasts().size(), toasts_before);  // the window's sends show no toast

  // From the tray: three files, the second missing.
  state->jobs.set({});
  shared().picker->answer_with(std::vector<std::string>{chosen[0], files.path("gone.txt"), chosen[3]});
  // Tray items name the device after "file:", and a tray send reports its outcome in one toast.
  sending::handle_tray_send_item("file:phone 1");
  ASSERT_TRUE(eventually([&] { return toasts().size() == toasts_before + 1; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Couldn't send it"), std::string("Couldn't read that file.")));
  auto jobs = state->jobs.copy();
  // Only two jobs: f0.txt done and the missing file failed, while the file after it gets none.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].state, "done");
  EXPECT_EQ(jobs[1].state, "failed");
  EXPECT_EQ(jobs[1].label, "gone.txt to Pixel 8");
  EXPECT_EQ(jobs[1].message, "Couldn't read that file.");

  shared().picker->answer_with(std::vector<std::string>{chosen[0], chosen[3], chosen[4]});
  sending::handle_tray_send_item("file:web-1");
  ASSERT_TRUE(eventually([&] { return toasts().size() == toasts_before + 2; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Sent 3 files to your browser"), std::string()));
  shared().picker->answer_with(std::vector<std::string>{chosen[0]});
  // An id that no device has gives a toast with a generic device name.
  sending::handle_tray_send_item("file:nobody");
  ASSERT_TRUE(eventually([&] { return toasts().size() == toasts_before + 3; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Sent to your device"), std::string()));
}

TEST(PickedPaths, EntriesBecomeLocalPaths) {
  struct Case {
    std::string entry;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/home/me/a b.txt", "/home/me/a b.txt"},
      {"file:///home/me/a%20b%C3%A9.txt", "/home/me/a b\xC3\xA9.txt"},
      {"FILE://localhost/tmp/x", "/tmp/x"},
      {"file://server/share/x", std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"file:///tmp/%00x", std::nullopt},
      {"", std::nullopt},
  };
  // Plain paths pass as they are. File URLs are percent-decoded, the scheme is matched in any
  // case, and only an empty or localhost host is taken. Other hosts, other schemes, a decoded NUL
  // and an empty entry give nothing.
  for (const auto& c : cases) EXPECT_EQ(sending::convert_picked_path(c.entry), c.path) << c.entry;

  std::vector<std::string> many(25, "/tmp/x");
  many[0] = "smb://nope";
  // The smb entry is skipped and the other 24 are cut to 20.
  EXPECT_EQ(sending::collect_picked_paths(many).size(), 20u);
}

}  // namespace
