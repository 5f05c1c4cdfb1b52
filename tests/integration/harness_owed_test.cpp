// What the harness owes survives a kill at any step and happens once: each
// announced file is saved once, byte for byte, whatever step of its way a
// kill -9 hit, whatever the service announces again after a sign-out, and
// however long the service stays away at start.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "fake_files.h"
#include "fake_service.h"
#include "file_checks.h"
#include "harness_process.h"
#include "owed_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing_files::eventually;
using testing_files::names_in;
using testing_files::read;
using testing_harness::Harness;
using testing_harness::TempDir;

constexpr const char* CURSOR = "c-files";

std::string bytes_of(int n, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + n * 7) % 251);
  return bytes;
}

Json file_announcement(int n, std::size_t size) {
  return {{"event", "send"}, {"id", "f-" + std::to_string(n)}, {"kind", "file"},
          {"transfer", "t-" + std::to_string(n)}, {"age", 1},
          {"from", {{"kind", "phone"}, {"name", "Phone"}}},
          {"file", {{"name", "file-" + std::to_string(n) + ".bin"}, {"size", size}}}};
}

class HarnessOwed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.listening()); }

  // The service holds `count` files and announces all of them to a poll
  // without the page's cursor, as it does again after a sign-out emptied it;
  // a poll with the cursor gets an empty page after a short hold.
  void hold_files(int count) {
    Json page = Json::array();
    for (int n = 0; n < count; ++n) {
      const std::size_t size = 2000 + static_cast<std::size_t>(n) * 37;
      content_["file-" + std::to_string(n) + ".bin"] = bytes_of(n, size);
      files_.add("t-" + std::to_string(n), bytes_of(n, size));
      page.push_back(file_announcement(n, size));
    }
    service_.set_handler("GET", "/notifications/wait", [page](const fake::RecordedRequest& r) {
      if (r.param("since") != CURSOR) return fake::Answer::json(200, {{"events", page}, {"next", CURSOR}});
      return fake::Answer::json(200, {{"events", Json::array()}, {"next", CURSOR}}).after(100ms);
    });
  }

  // Signed in with notifications on, saving into <xdg>/Saved.
  void sign_in(const fs::path& xdg, const std::string& refresh_token = "refresh-o") {
    config::Config settings = config::default_config();
    settings.api_url = service_.url();
    settings.access_token = "access-o";
    settings.refresh_token = refresh_token;
    settings.save_dir = (xdg / "Saved").string();
    fs::create_directories(xdg / "vantrel");
    ASSERT_TRUE(config::save_config_to(settings, xdg / "vantrel" / "desktop.json"));
  }

  // The ids the harness's store owes.
  static std::set<std::string> owed_ids(const fs::path& xdg) {
    return testing_owed::owed_download_ids(xdg / "harness" / "state" / "vantrel");
  }

  static Json jobs(Harness& h) { return h.call("send_state", Json::object())["value"]["jobs"]; }

  static bool settled(const Json& list) {
    for (const auto& job : list)
      if (job["state"] == "waiting" || job["state"] == "running") return false;
    return true;
  }

  // Waits until every file the service holds is saved and nothing is owed.
  void expect_all_saved(Harness& h, const fs::path& xdg) {
    ASSERT_TRUE(eventually([&] {
      std::size_t done = 0;
      for (const auto& name : names_in(xdg / "Saved")) done += content_.count(name);
      return done == content_.size() && owed_ids(xdg).empty() && settled(jobs(h));
    }));
    for (const auto& job : jobs(h)) EXPECT_EQ(job["state"], "done") << job.dump();
    expect_each_file_once(xdg);
  }

  // The save folder holds each file once, whole, and nothing else.
  void expect_each_file_once(const fs::path& xdg) {
    std::set<std::string> want;
    for (const auto& [name, bytes] : content_) want.insert(name);
    EXPECT_EQ(names_in(xdg / "Saved"), want);
    for (const auto& [name, bytes] : content_) EXPECT_EQ(read(xdg / "Saved" / name), bytes) << name;
  }

  fake::FakeService service_;
  fake::FakeFiles files_{service_};
  std::map<std::string, std::string> content_;
};

// A kill after the final name but before the store knew saved the file again
// as "file (1).bin"; a kill before the cursor was stored did the same.
TEST_F(HarnessOwed, AKillAtAnyStepOfAFilesWayEndsWithTheFileSavedOnce) {
  struct Step {
    const char* name;
    bool fetched_once;  // the file was whole before the kill: never fetched again
  };
  const std::vector<Step> steps = {
      {"download queued", false},   // in the store, cursor not yet stored
      {"cursor stored", false},     // the download may be under way
      {"download named", true},     // whole file, final name noted, not renamed
      {"download renamed", true},   // renamed, still owed in the store
      {"download saved", true},     // out of the store, not yet listed
  };
  hold_files(1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    service_.clear_requests();
    TempDir xdg;
    sign_in(xdg.path());
    {
      Harness h(xdg.path(), {{"VANTREL_HARNESS_KILL_AT", step.name}});
      ASSERT_GT(h.port(), 0);
      ASSERT_EQ(h.ended(), 128 + SIGKILL);
    }
    Harness h(xdg.path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(eventually([&] { return names_in(xdg.path() / "Saved").count("file-0.bin") && owed_ids(xdg.path()).empty(); }));
    // The next run's page came and went: nothing more arrives.
    ASSERT_TRUE(service_.wait_for_requests("/notifications/wait", service_.requests_to("/notifications/wait").size() + 2, 60s));
    ASSERT_TRUE(eventually([&] { return settled(jobs(h)); }));
    expect_each_file_once(xdg.path());
    if (step.fetched_once) {
      EXPECT_EQ(service_.requests_to("/transfers/t-0/file").size(), 1u);
    }
  }
}

// Sign-out empties the cursor and the service announces every file it still
// holds: each was downloaded and saved once more.
TEST_F(HarnessOwed, SigningOutAndInAgainSavesNoFileTwice) {
  constexpr int count = 6;
  hold_files(count);
  TempDir xdg;
  sign_in(xdg.path());
  {
    Harness h(xdg.path());
    ASSERT_GT(h.port(), 0);
    expect_all_saved(h, xdg.path());
    EXPECT_EQ(h.call("sign_out", Json::object())["ok"], true);
    EXPECT_EQ(h.stop(SIGTERM), 0);
  }
  // Signed in again: new tokens, no cursor.
  sign_in(xdg.path(), "refresh-again");
  const std::size_t polls_before = service_.requests_to("/notifications/wait").size();
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  // The replayed page and the poll after it.
  ASSERT_TRUE(service_.wait_for_requests("/notifications/wait", polls_before + 2, 60s));
  EXPECT_EQ(service_.requests_to("/notifications/wait")[polls_before].param("since"), std::nullopt);
  ASSERT_TRUE(eventually([&] { return settled(jobs(h)); }));
  expect_each_file_once(xdg.path());
  for (int n = 0; n < count; ++n)
    EXPECT_EQ(service_.requests_to("/transfers/t-" + std::to_string(n) + "/file").size(), 1u) << n;
}

// At a start without the service, every queued file failed (503 at once, or
// after its four quick attempts), left the queue and showed a failure toast.
// The files are queued as the previous version left them, which both versions
// take up.
TEST_F(HarnessOwed, FilesOwedAtAnOfflineStartAreSavedOnceTheServiceAnswers) {
  constexpr int count = 12;
  hold_files(count);
  TempDir xdg;
  sign_in(xdg.path());
  Json queue = Json::array();
  std::set<std::string> all;
  for (int n = 0; n < count; ++n) {
    queue.push_back(file_announcement(n, 2000 + static_cast<std::size_t>(n) * 37));
    all.insert("f-" + std::to_string(n));
  }
  std::ofstream(xdg.path() / "vantrel" / "downloads.json") << Json{{"downloads", queue}}.dump();
  config::Config settings = config::load_config(xdg.path() / "vantrel" / "desktop.json");
  settings.notify_cursor = CURSOR;
  ASSERT_TRUE(config::save_config_to(settings, xdg.path() / "vantrel" / "desktop.json"));

  // Down: every request gets 503.
  service_.set_outage(fake::Answer::text(503, "Service Unavailable"));
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  // Long-polls refused, with back-off between them.
  ASSERT_TRUE(service_.wait_for_requests("/notifications/wait", 2, 60s));
  for (const auto& job : jobs(h)) EXPECT_NE(job["state"], "failed") << job.dump();
  EXPECT_TRUE(eventually([&] { return owed_ids(xdg.path()) == all; }));

  service_.set_outage(std::nullopt);
  expect_all_saved(h, xdg.path());
}

}  // namespace
